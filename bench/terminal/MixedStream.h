#pragma once

// A deterministic stream of terminal output as a mix of what hosts print: lines of 80 columns, 70 % plain ASCII,
// 20 % cut into runs of 3 to 16 characters each behind an SGR sequence (16 colours, 256 colours or truecolour,
// bold or underline), 10 % UTF-8 text of two-byte letters, box drawing and wide CJK and Hangul characters.

#include <cstddef>
#include <cstdint>
#include <string>

namespace catbench {

class MixRandom {
public:
    explicit MixRandom(uint64_t seed) : state_(seed) {}
    // xorshift64*: the same numbers on every machine and library.
    uint32_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return static_cast<uint32_t>((state_ * 0x2545F4914F6CDD1DULL) >> 32);
    }
    uint32_t below(uint32_t n) { return next() % n; }

private:
    uint64_t state_;
};

inline void appendSgr(std::string& s, MixRandom& rng) {
    switch (rng.below(5)) {
    case 0: s += "\x1b[" + std::to_string((rng.below(2) ? 30 : 90) + rng.below(8)) + "m"; break;
    case 1: s += "\x1b[38;5;" + std::to_string(rng.below(256)) + "m"; break;
    case 2:
        s += "\x1b[38;2;" + std::to_string(rng.below(256)) + ";" + std::to_string(rng.below(256)) + ";" +
             std::to_string(rng.below(256)) + "m";
        break;
    case 3: s += "\x1b[1;" + std::to_string(31 + rng.below(7)) + "m"; break;
    default: s += "\x1b[4;" + std::to_string(31 + rng.below(7)) + "m"; break;
    }
}

inline void appendPlainLine(std::string& s, MixRandom& rng, int columns) {
    for (int c = 0; c < columns; ++c) s += static_cast<char>(' ' + rng.below(95));
}

inline void appendColouredLine(std::string& s, MixRandom& rng, int columns) {
    for (int c = 0; c < columns;) {
        appendSgr(s, rng);
        const int run = 3 + static_cast<int>(rng.below(14));
        for (int k = 0; k < run && c < columns; ++k, ++c) s += static_cast<char>('!' + rng.below(94));
        s += "\x1b[0m";
    }
}

inline void appendUtf8Line(std::string& s, MixRandom& rng, int columns) {
    static const char* const letters[] = {"\xc3\xa9", "\xc3\xbc", "\xc3\x9f", "\xd0\xb6", "\xce\xbb", "\xc5\x82"};
    static const char* const boxes[] = {"\xe2\x94\x80", "\xe2\x94\x82", "\xe2\x94\x8c", "\xe2\x94\x98", "\xe2\x95\x90"};
    static const char* const wide[] = {"\xe4\xb8\xad", "\xe6\x96\x87", "\xe5\xad\x97", "\xed\x95\x9c",
                                       "\xea\xb8\x80", "\xeb\xa7\x90"};
    for (int c = 0; c < columns;) {
        const uint32_t kind = rng.below(3);
        if (kind == 2 && c + 2 <= columns) {
            s += wide[rng.below(6)];
            c += 2;
        } else {
            s += kind == 1 ? boxes[rng.below(5)] : letters[rng.below(6)];
            ++c;
        }
    }
}

// About `bytes` bytes of lines ending in `newline` ("\n" for a file a remote shell cats, "\r\n" written straight
// into an emulator).
inline std::string mixedStream(size_t bytes, const char* newline, uint64_t seed = 42) {
    MixRandom rng(seed);
    std::string s;
    s.reserve(bytes + 1024);
    while (s.size() < bytes) {
        const uint32_t kind = rng.below(10);
        if (kind < 7) appendPlainLine(s, rng, 80);
        else if (kind < 9) appendColouredLine(s, rng, 80);
        else appendUtf8Line(s, rng, 80);
        s += newline;
    }
    return s;
}

} // namespace catbench
