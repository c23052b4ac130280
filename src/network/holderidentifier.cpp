/*
 * Validates CPF and CNPJ numbers by checking length and digits first, then recomputing both check
 * digits from weighted sums.
 */
#include "network/holderidentifier.h"

#include <initializer_list>

namespace {

bool plainDigits(const QString &text, int length)
{
    if (text.size() != length)
        return false;
    bool allEqual = true;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        // Repeated digits need their own refusal: eleven ones give sums 54 and 65, both leaving
        // 10, so the CPF rule would accept them.
        allEqual = allEqual && c == text.at(0);
    }
    return !allEqual;
}

int digit(const QString &text, int i)
{
    return text.at(i).unicode() - '0';
}

int weightedSum(const QString &text, std::initializer_list<int> weights)
{
    int sum = 0;
    int i = 0;
    // The text needs at least as many digits as there are weights; plainDigits has ensured that.
    for (const int w : weights)
        sum += digit(text, i++) * w;
    return sum;
}

// CPF rule: r = 11 - (sum mod 11), the digit is r below 10, else 0.
int cpfDigit(int sum)
{
    const int r = 11 - sum % 11;
    return r < 10 ? r : 0;
}

// CNPJ rule: 0 when sum mod 11 is below 2, else 11 - m.
int cnpjDigit(int sum)
{
    const int m = sum % 11;
    return m < 2 ? 0 : 11 - m;
}

} // namespace

bool isValidCpf(const QString &text)
{
    if (!plainDigits(text, 11))
        return false;
    // For 12345678909 the first sum is 210, remainder 1, r = 10, digit 0; the second is 255,
    // remainder 2, digit 9.
    if (cpfDigit(weightedSum(text, {10, 9, 8, 7, 6, 5, 4, 3, 2})) != digit(text, 9))
        return false;
    return cpfDigit(weightedSum(text, {11, 10, 9, 8, 7, 6, 5, 4, 3, 2})) == digit(text, 10);
}

bool isValidCnpj(const QString &text)
{
    if (!plainDigits(text, 14))
        return false;
    if (cnpjDigit(weightedSum(text, {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2})) != digit(text, 12))
        return false;
    return cnpjDigit(weightedSum(text, {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2})) == digit(text, 13);
}
