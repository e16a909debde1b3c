/*
 * Turns the command line into Options and runs one Emulator with them. Help exits with 0, bad
 * options with 2, and otherwise run() supplies the exit status.
 */
#include "emulator.h"
#include "options.h"

#include <cstdio>

int main(int argc, char** argv)
{
    kt52n::Options options;
    std::string error;
    switch (kt52n::parseOptions(argc, argv, options, error)) {
    case kt52n::ParseResult::Help:
        std::fputs(kt52n::usageText(), stdout);
        return 0;
    case kt52n::ParseResult::Error:
        std::fprintf(stderr, "kt52n-emu: %s\nTry 'kt52n-emu --help'.\n", error.c_str());
        return 2;
    case kt52n::ParseResult::Run:
        break;
    }
    kt52n::Emulator emulator(std::move(options));
    return emulator.run();
}
