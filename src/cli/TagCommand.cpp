// sonello-cli tag: shows the Sound Check values of audio files, or writes the
// values for a change in dB.
#include "cli/CliCommand.h"
#include "cli/ConsoleCommand.h"

#include "portable/soundcheck/TagContainerStructure.h"
#include "portable/soundcheck/iTunNORMTag.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <typeinfo>

namespace {
// The player version whose rule the shown change follows: any version after
// 8.0 reads values 0 and 1 and limits the change by the peak.
constexpr int kRecentPlayerVersion = 12 << 16;

// Takes the stream as a parameter so that --help prints this text to standard output with status
// 0, while usage errors print the same text to standard error with status 2.
void printUsage(FILE* out) {
    std::fprintf(out,
                 "usage: sonello-cli tag FILE...\n"
                 "       sonello-cli tag --set-db DB FILE...\n"
                 "\n"
                 "Shows the Sound Check value (iTunNORM tag) of MP3, AIFF and MP4/M4A files: how it\n"
                 "was read (in place in the file's bytes, or through the tag library), the ten\n"
                 "values, the change in dB that a recent player applies, and the peak.\n"
                 "\n"
                 "  --set-db DB  write the values for a change of DB decibels (positive: louder),\n"
                 "               adding the tag where a file has none, and show what was written\n"
                 "  --help       show this text\n"
                 "\n"
                 "Exit status: 0 when every file succeeded, 1 when any failed, 2 for a usage error.\n");
}

// What is wrong with a damaged file, as the structure check found it.
std::string damage(const std::string& path) {
    // When the path's extension maps to a known container kind, that kind's structure is checked.
    // Otherwise classifyFile works out what the file is. An empty reason gives an empty suffix, so
    // the caller's parentheses then hold only the general explanation.
    TagContainerStructure::Kind kind;
    TagContainerStructure::Check check = TagContainerStructure::kindForPath(path, kind)
                                             ? TagContainerStructure::checkFile(path, kind)
                                             : TagContainerStructure::classifyFile(path);
    return check.reason.empty() ? std::string() : ": " + check.reason;
}

// The failure named, with a short explanation.
std::string describe(const std::exception& e, const std::string& path) {
    // The first matching type in this chain wins, so an earlier entry takes precedence wherever
    // one type derives from another, and any type not listed keeps "unexpected failure". Only a
    // damaged file leads to a second look at the file, through damage().
    const char* why = "unexpected failure";
    std::string detail;
    if (dynamic_cast<const iTunNORMTag::NotAudioFileException*>(&e))
        why = "not an audio file";
    else if (dynamic_cast<const iTunNORMTag::DamagedFileException*>(&e)) {
        why = "the file is damaged and was left as it was";
        detail = damage(path);
    } else if (dynamic_cast<const iTunNORMTag::FileVanishedException*>(&e))
        why = "the file is gone";
    else if (dynamic_cast<const iTunNORMTag::NotWritableException*>(&e))
        why = "the file is not writable";
    else if (dynamic_cast<const iTunNORMTag::NoTagSupportedException*>(&e))
        why = "this file type can't hold a Sound Check value (MP3 with ID3v2, AIFF, MP4/M4A can)";
    else if (dynamic_cast<const iTunNORMTag::NoTagException*>(&e))
        why = "the file has no iTunNORM tag";
    else if (dynamic_cast<const iTunNORMTag::SaveErrorException*>(&e))
        why = "the file could not be saved";
    else if (dynamic_cast<const MemoryMappable::FileOpenException*>(&e))
        why = "the file cannot be opened";
    else if (dynamic_cast<const MemoryMappable::FileEmptyException*>(&e))
        why = "the file is empty";
    else if (dynamic_cast<const MemoryMappable::FileTooLargeException*>(&e))
        why = "the file is larger than 2147483647 bytes";
    else if (dynamic_cast<const MemoryMappable::MMapException*>(&e))
        why = "the file cannot be mapped into memory";
    // Gives e.what() followed by the explanation in parentheses, for example "WHAT (the file is
    // damaged and was left as it was: REASON)" or "WHAT (the file is empty)".
    return std::string(e.what()) + " (" + why + detail + ")";
}

// Prints the tag's text form on the first line, then the same values as decimals on a second line
// indented by the label's width, so the numbers start under the text. For example, the label
// "values:" has 7 characters, which gives seven blanks after the two-space indent.
void printValues(const char* label, const int* values) {
    std::printf("  %s%s\n", label, iTunNORMTag::textFromValues(values).c_str());
    std::printf("  %*s", static_cast<int>(std::string(label).size()), "");
    for (int i = 0; i < iTunNORMTag::valueCount; ++i)
        std::printf(" %d", values[i]);
    std::printf("\n");
}

void printSummary(const int* values) {
    // Adding 0.0 turns a negative zero into positive zero, because -0.0 + 0.0 is +0.0 in IEEE
    // arithmetic, so %+.2f prints "+0.00".
    double dB = iTunNORMTag::appliedDBChange(values, kRecentPlayerVersion) + 0.0;  // no "-0.00"
    std::printf("  player change: %+.2f dB\n", dB);
    std::printf("  peak: %d\n", iTunNORMTag::maxPeak(values));
}

// The hint filled in by instantiate is shown only for the mapped route, where the text names it as
// the marker's byte position.
std::string routeText(const iTunNORMTag& tag, unsigned long hint) {
    if (tag.isMapped())
        return "in place (marker at byte " + std::to_string(hint) + ")";
    return tag.tagExists() ? "tag library" : "tag library, no iTunNORM tag (default values)";
}

// Only reads the file. Any failure escapes as an exception to runTag's loop, which is why the
// return value is always true.
bool showFile(const std::string& path) {
    unsigned long hint = 0;
    auto tag = iTunNORMTag::instantiate(path, hint, false, true);
    int values[iTunNORMTag::valueCount];
    tag->getValues(values);
    std::printf("%s\n  route: %s\n", path.c_str(), routeText(*tag, hint).c_str());
    printValues("values:", values);
    printSummary(values);
    return true;
}

// setDBChange fills values with what the file holds afterwards and reports whether anything had to
// change, which selects "written" or "unchanged".
bool setFile(const std::string& path, double dB) {
    unsigned long hint = 0;
    auto tag = iTunNORMTag::instantiate(path, hint, true, true);
    // Computed before tag is released below, because routeText needs the live object.
    std::string route = routeText(*tag, hint);
    int values[iTunNORMTag::valueCount];
    bool changed = tag->setDBChange(dB, values);
    tag.reset();  // closes (and syncs) the file before we report
    std::printf("%s\n  route: %s\n  %s\n", path.c_str(), route.c_str(),
                changed ? "written" : "unchanged (the file already holds these values)");
    printValues("values:", values);
    printSummary(values);
    return true;
}

// Parses what is left after the shared options are removed. --help returns at once even if files
// came before it, --set-db consumes the next argument, "--" ends option parsing, and a lone "-"
// counts as a file name. Every usage error returns 2 before any file is touched.
int runTag(const std::vector<std::string>& allArgs) {
    // The shared options are accepted and have nothing to do here.
    SonelloControllerConsole::Settings settings;
    std::vector<std::string> args;
    if (!consolecommand::takeSharedOptions("sonello-cli tag", allArgs, settings, args)) return 2;
    bool setting = false;
    double dB = 0;
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            printUsage(stdout);
            return 0;
        }
        if (a == "--set-db") {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "sonello-cli tag: --set-db needs a value in dB\n");
                return 2;
            }
            const std::string& v = args[++i];
            char* end = nullptr;
            dB = std::strtod(v.c_str(), &end);
            // strtod must consume the whole argument and give a finite value. For example, "3dB"
            // leaves end pointing at "d", "inf" and "nan" fail isfinite, and an empty argument is
            // rejected explicitly.
            if (v.empty() || !end || *end != '\0' || !std::isfinite(dB)) {
                std::fprintf(stderr, "sonello-cli tag: '%s' is not a number of decibels\n", v.c_str());
                return 2;
            }
            setting = true;
        } else if (a == "--") {
            // Everything after "--" is taken as a file, even names that begin with "-".
            files.insert(files.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "sonello-cli tag: unknown option '%s'\n", a.c_str());
            printUsage(stderr);
            return 2;
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) {
        printUsage(stderr);
        return 2;
    }
    int failures = 0;
    for (const std::string& file : files) {
        try {
            // Each file is handled on its own. A failure is counted and reported, and the loop
            // goes on with the next file, so one bad file doesn't stop the rest.
            setting ? setFile(file, dB) : showFile(file);
        } catch (const std::exception& e) {
            ++failures;
            // Standard output is flushed before the error is written, so the lines already printed
            // for earlier files appear before this error when both streams go to the same terminal
            // or file.
            std::fflush(stdout);
            std::fprintf(stderr, "sonello-cli tag: %s: %s\n", file.c_str(), describe(e, file).c_str());
        }
    }
    std::fflush(stdout);
    return failures ? 1 : 0;
}

// Constructed during static initialisation, this puts "tag" with its summary and runTag into the
// command registry that main searches by name.
const CliCommandRegistration registration(
    {"tag", "show or set the Sound Check value (iTunNORM tag) of audio files", runTag});
}  // namespace
