#pragma once
// The simulation's one source of chance. Every draw is integer arithmetic on a 64-bit state, the
// same on every machine and compiler (the standard library's distributions are not), so a seed
// gives the same run wherever it is replayed.

#include <QtGlobal>

#include <cmath>

class SimRandom {
public:
    explicit SimRandom(quint64 seed) : _state(seed ^ 0x5EED5EED5EED5EEDULL) {}

    // splitmix64
    quint64 next() {
        quint64 z = (_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // In [0, n): the high half of the 128-bit product, as Lemire's reduction takes it.
    quint64 below(quint64 n) {
        if (n == 0) return 0;
        const quint64 x = next();
        const quint64 xl = x & 0xFFFFFFFFULL, xh = x >> 32, nl = n & 0xFFFFFFFFULL, nh = n >> 32;
        const quint64 low = xl * nl;
        const quint64 middle1 = xh * nl + (low >> 32);
        const quint64 middle2 = xl * nh + (middle1 & 0xFFFFFFFFULL);
        return xh * nh + (middle1 >> 32) + (middle2 >> 32);
    }
    // In [low, high], both included.
    qint64 between(qint64 low, qint64 high) {
        return high <= low ? low : low + qint64(below(quint64(high - low) + 1));
    }
    double unit() { return double(next() >> 11) * 0x1.0p-53; }
    bool chance(double probability) { return unit() < probability; }
    // Waiting times of events that come at random at `perHour` on average, in milliseconds.
    qint64 exponentialMs(double perHour) {
        const double hours = -std::log(1.0 - unit()) / perHour;
        return qint64(hours * 3600.0 * 1000.0);
    }
    template <class List>
    const auto& pick(const List& list) {
        return list.at(qsizetype(below(quint64(list.size()))));
    }
    // A stream of its own: draws from it never shift the draws of this one.
    SimRandom split(quint64 salt) { return SimRandom(next() ^ (salt * 0xD1B54A32D192ED03ULL)); }

private:
    quint64 _state;
};
