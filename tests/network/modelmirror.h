#pragma once

#include <QAbstractItemModel>
#include <QStringList>

// What a view knows of a list model: only what the model's signals told it.
// A row that appears or goes without its signal leaves the mirror behind.
class ModelMirror : public QObject
{
public:
    ModelMirror(QAbstractItemModel *model, int role) : m_model(model), m_role(role)
    {
        connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
            for (int row = first; row <= last; ++row)
                rows.insert(row, read(row));
        });
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex &, int first, int last) {
                    if (first < 0 || last >= rows.size()) {
                        removedUnseen = true;
                        return;
                    }
                    rows.erase(rows.begin() + first, rows.begin() + last + 1);
                });
        connect(model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &from, const QModelIndex &to) {
            for (int row = from.row(); row <= to.row() && row < rows.size(); ++row)
                rows[row] = read(row);
        });
        connect(model, &QAbstractItemModel::layoutChanged, this, &ModelMirror::readAll);
        connect(model, &QAbstractItemModel::modelReset, this, &ModelMirror::readAll);
        readAll();
    }

    QStringList rows;
    // A removal of a row the view was never told of.
    bool removedUnseen = false;

    // The model's rows as they are now.
    QStringList actual() const
    {
        QStringList all;
        for (int row = 0; row < m_model->rowCount(); ++row)
            all << read(row);
        return all;
    }

private:
    QString read(int row) const { return m_model->data(m_model->index(row, 0), m_role).toString(); }
    void readAll() { rows = actual(); }

    QAbstractItemModel *m_model;
    int m_role;
};
