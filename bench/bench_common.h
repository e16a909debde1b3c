#pragma once
// What the benchmarks share: an optional count as their only argument, with
// --help, and the verdict printed for each figure after all the figures.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The exit status for a bad argument (EX_USAGE).
constexpr int BadArgumentExit = 64;

// The count given as the only argument, defaultCount without one. "--help"
// or "-h" prints usage and help and ends the program with 0; anything but a
// whole number from min to max is refused with the usage line on stderr, and
// the program ends with 64. Read before Qt starts, so that --help needs no
// display and no device.
inline long CountArgument(int argc, char** argv, const char* usage, const char* help, long defaultCount,
                          long min, long max)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("%s\n%s", usage, help);
        std::exit(0);
    }
    if (argc == 1)
        return defaultCount;
    if (argc == 2) {
        char* end = nullptr;
        errno = 0;
        const long count = std::strtol(argv[1], &end, 10);
        if (errno == 0 && end != argv[1] && *end == '\0' && count >= min && count <= max)
            return count;
        std::fprintf(stderr, "%s: not a whole number from %ld to %ld: %s\n", argv[0], min, max, argv[1]);
    } else {
        std::fprintf(stderr, "%s: one argument at most\n", argv[0]);
    }
    std::fprintf(stderr, "%s\n", usage);
    std::exit(BadArgumentExit);
}

// One figure against its target, e.g. "First Refresh: 1.0461 x line time,
// target 1.05: within". Within means at most the target.
inline void PrintVerdict(const char* figure, double ratio, const char* base, double target)
{
    std::printf("%s: %.4f x %s, target %.2f: %s\n", figure, ratio, base, target,
                ratio <= target ? "within" : "over");
}
