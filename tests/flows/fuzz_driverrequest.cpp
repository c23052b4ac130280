// The local signing endpoint's request reader under any bytes, arriving in
// any pieces. In the fuzz build (tests/fuzz, OSM_LIBFUZZER) this is a
// libFuzzer target; in the test suite its own driver below feeds it random
// bytes and damaged requests. Either way a broken rule aborts.
//
// The rules: the reader never keeps more than its limit; a verdict, once
// reached, stays; and the same bytes give the same verdict and the same
// request whether they come at once or split anywhere.

#include "flows/driverrequest.h"

#include <QByteArray>
#include <QHash>
#include <QRandomGenerator>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void require(bool rule, const char *what)
{
    if (!rule) {
        std::fprintf(stderr, "broken rule: %s\n", what);
        std::abort();
    }
}

DriverRequestReader::State feedAll(DriverRequestReader &reader, const QByteArray &input, QRandomGenerator *pieces)
{
    int at = 0;
    DriverRequestReader::State state = DriverRequestReader::State::Reading;
    while (at < input.size()) {
        const int length = pieces ? 1 + int(pieces->bounded(quint32(qMin(64, int(input.size()) - at)))) : input.size();
        const DriverRequestReader::State before = reader.state();
        state = reader.feed(input.mid(at, length));
        require(before == DriverRequestReader::State::Reading || state == before, "a verdict changed");
        require(reader.size() <= DriverRequestReader::maxSize, "more than the limit kept");
        at += length;
    }
    return state;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), int(qMin<size_t>(size, 1 << 20)));
    DriverRequestReader whole;
    feedAll(whole, input, nullptr);
    // The pieces are cut the same way for the same input.
    QRandomGenerator pieces(quint32(qHash(input)));
    DriverRequestReader split;
    feedAll(split, input, &pieces);
    require(whole.state() == split.state(), "split bytes read differently");
    if (whole.state() == DriverRequestReader::State::Complete) {
        require(whole.request().serial == split.request().serial, "serial differs");
        require(whole.request().hash == split.request().hash, "hash differs");
        (void)whole.request().isWellFormed();
    }
    return 0;
}

#ifndef OSM_LIBFUZZER
namespace {

// A valid request with a few bytes changed, added or cut.
QByteArray damaged(QRandomGenerator &random)
{
    QByteArray request = R"({"serial": "5A5A0001", "hash": "D/5jm4O3Z2w92ZQkiAIX4qVZ9S6S+ojneU0GowKKa74="})";
    static const char kTokens[] = "{}[]\"\\:, \n\t0aZ\xc3\xa9";
    const int edits = 1 + int(random.bounded(6));
    for (int i = 0; i < edits; ++i) {
        const int at = int(random.bounded(quint32(request.size() + 1)));
        switch (random.bounded(4)) {
        case 0:
            request.insert(at, kTokens[random.bounded(quint32(sizeof(kTokens) - 1))]);
            break;
        case 1:
            if (at < request.size())
                request[at] = char(random.bounded(256));
            break;
        case 2:
            request.truncate(at);
            break;
        default: // nesting and long texts
            request.insert(at, QByteArray(int(random.bounded(40000)), "[{\" a"[random.bounded(5)]));
            break;
        }
    }
    return request;
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
    const quint32 seed = argc > 2 ? quint32(std::strtoul(argv[2], nullptr, 10)) : 20261226u;
    QRandomGenerator random(seed);
    for (int round = 0; round < rounds; ++round) {
        QByteArray input;
        if (round % 2) {
            input = damaged(random);
        } else {
            input.resize(int(random.bounded(quint32(round % 100 ? 256 : 40000))));
            for (char &byte : input)
                byte = char(random.bounded(256));
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(input.constData()), size_t(input.size()));
    }
    std::printf("%d inputs, seed %u: every rule held\n", rounds, seed);
    return 0;
}
#endif
