// Whole program: from the launch of the quillon window to its window mapped
// on a real X server and to the first frame it sends on the line, beside
// the same for the smallest Qt Widgets window (the machine's floor), which
// maps, paints and then writes one frame to the same kind of port.
//   bench_startup [RUNS]
//
// The X server is the one DISPLAY names, or else a virtual one (Xvfb) of the
// benchmark's own. Each launch gets its own pseudo-terminal as COM1 (the
// other COM numbers do not exist), watched here: the first frame is timed
// when its last byte arrives, with no device and no emulator in between.
// The window's first Refresh waits for its first paint, so the first frame
// also bounds the first paint from above.

#include "bench_common.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMetaObject>
#include <QPaintEvent>

#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {
// At most, from the launch: the window mapped and the first frame on the line.
constexpr double StartUpLimitMs = 200.0;
// A launch that shows nothing within this time counts as failed.
constexpr double GiveUpMs = 20000.0;
// The first frame the window sends (the identification); the floor's window
// sends the same bytes.
constexpr unsigned char FirstFrame[] = {0x7E, 0x01, 0x02, 0x03, 0x00, 0x7E};
// The floor's own mode: bench_startup --minimal-window PORT.
constexpr char MinimalWindowOption[] = "--minimal-window";

const char Usage[] = "Usage: bench_startup [RUNS]";
const char Help[] =
    "Times the start of the quillon window on a real X server (DISPLAY, or a virtual\n"
    "one started with Xvfb): from the launch to its window mapped, and to the first\n"
    "frame it sends on the line (COM1, a pseudo-terminal watched by the benchmark;\n"
    "the window sends it after its first paint). Beside them the same for the\n"
    "smallest Qt Widgets window with a line of text, which maps, paints and then\n"
    "writes one frame (the machine's floor), and the CPU time each process used up\n"
    "to its end. The runs alternate; each figure is the median of RUNS runs (with\n"
    "the fastest and the slowest), then whether the window's figures are within\n"
    "200 ms. BENCH_STARTUP_COMPARE=PATH adds another build of quillon (say, the one\n"
    "before a change) to the alternating runs, as \"compared\".\n"
    "The program is quillon beside this benchmark; each launch has its own settings\n"
    "store, single-instance lock and cache in a scratch folder, and the C locale.\n"
    "\n"
    "  RUNS        launches of each program, 1 to 1000 (default 11)\n"
    "  -h, --help  this text\n"
    "\n"
    "Exit status: 0 when every launch was measured, whether within the limit or\n"
    "not; 1 when a launch showed no window or sent no frame within 20 s, or the X\n"
    "server could not be reached; 64 for a bad argument.\n";

double NowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The floor: a window of the main window's size with one line of text (so
// that the fonts are found and loaded, as any window with words needs) that,
// once painted, opens the port and writes the first frame, as the window's
// start-up Refresh does.
class TMinimalWindow : public QLabel {
public:
    explicit TMinimalWindow(const char* port)
        : QLabel(QStringLiteral("Состояние: устройство найдено")), port_(port)
    {
        resize(740, 420);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QLabel::paintEvent(event);
        if (sent_)
            return;
        sent_ = true;
        QMetaObject::invokeMethod(this, [this] {
            const int fd = ::open(port_, O_RDWR | O_NOCTTY);
            if (fd >= 0) {
                [[maybe_unused]] const ssize_t written = ::write(fd, FirstFrame, sizeof FirstFrame);
                ::close(fd);
            }
        }, Qt::QueuedConnection);
    }

private:
    const char* port_;
    bool sent_ = false;
};

int RunMinimalWindow(int argc, char** argv)
{
    QApplication app(argc, argv);
    TMinimalWindow window(argv[2]);
    window.show();
    return app.exec();
}

// The benchmark's own X server, ended with the benchmark.
pid_t xvfbPid = -1;

void StopProcess(pid_t pid, rusage* usage = nullptr)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    for (int waited = 0; waited < 5000; waited += 10) {
        if (wait4(pid, &status, WNOHANG, usage) == pid)
            return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    wait4(pid, &status, 0, usage);
}

// A display to use: DISPLAY's, or a fresh Xvfb's (":N").
std::optional<std::string> DisplayToUse()
{
    if (const char* display = std::getenv("DISPLAY"); display && *display)
        return std::string(display);
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return std::nullopt;
    xvfbPid = fork();
    if (xvfbPid == 0) {
        const int devNull = ::open("/dev/null", O_WRONLY);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        const std::string fd = std::to_string(pipeFds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    if (xvfbPid < 0)
        return std::nullopt;
    // Xvfb writes its display number once it takes connections.
    std::string number;
    char c;
    while (read(pipeFds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(pipeFds[0]);
    if (number.empty()) {
        std::fprintf(stderr, "bench_startup: Xvfb did not start (Debian: xvfb)\n");
        return std::nullopt;
    }
    return ":" + number;
}

// One launch's pseudo-terminal: the benchmark keeps the device side open,
// and COM1 is a link to the terminal.
struct TLine {
    int master = -1;
    int slave = -1;
    std::string slavePath;

    bool Open()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return false;
        slavePath = ptsname(master);
        // Held open so that the line stays up while the program has it closed.
        slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
        if (slave < 0)
            return false;
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        return true;
    }
    ~TLine()
    {
        if (slave >= 0)
            close(slave);
        if (master >= 0)
            close(master);
    }
};

// Whether bytes hold a whole frame: 7E 01 len, then len bytes (the payload
// and its xor), 7E.
bool HoldsFrame(const std::vector<unsigned char>& bytes)
{
    const auto start = std::find(bytes.begin(), bytes.end(), 0x7E);
    if (bytes.end() - start < 3)
        return false;
    const long frameBytes = long(start[2]) + 4;
    return bytes.end() - start >= frameBytes && start[frameBytes - 1] == 0x7E;
}

struct TLaunch {
    double mapMs = 0;
    double frameMs = 0;
    double cpuMs = 0;
};

class TXWatch {
public:
    bool Connect(const std::string& display)
    {
        connection_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection_))
            return false;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        // New top-level windows, and their maps (also under a window manager,
        // which maps its frame: each new window is watched itself too).
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        const char name[] = "_NET_WM_PID";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, sizeof name - 1, name), nullptr);
        if (!atom)
            return false;
        pidAtom_ = atom->atom;
        free(atom);
        xcb_flush(connection_);
        return true;
    }
    ~TXWatch()
    {
        if (connection_)
            xcb_disconnect(connection_);
    }
    int Fd() const { return xcb_get_file_descriptor(connection_); }
    bool Broken() const { return xcb_connection_has_error(connection_) != 0; }

    // Takes the events that came; true once a window of pid has been mapped.
    bool Mapped(pid_t pid)
    {
        bool mapped = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            switch (event->response_type & 0x7F) {
            case XCB_CREATE_NOTIFY: {
                const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
                const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
                xcb_change_window_attributes(connection_, created->window, XCB_CW_EVENT_MASK, &mask);
                xcb_flush(connection_);
                break;
            }
            case XCB_MAP_NOTIFY:
                if (WindowPid(reinterpret_cast<xcb_map_notify_event_t*>(event)->window) == pid)
                    mapped = true;
                break;
            default: break;
            }
            free(event);
        }
        return mapped;
    }

private:
    pid_t WindowPid(xcb_window_t window)
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        pid_t pid = -1;
        if (reply && xcb_get_property_value_length(reply) == 4)
            pid = pid_t(*static_cast<uint32_t*>(xcb_get_property_value(reply)));
        free(reply);
        return pid;
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t pidAtom_ = 0;
};

// Launches program (with its arguments) and times it until its window is
// mapped and its first frame has arrived on line; then ends it.
std::optional<TLaunch> Launch(TXWatch& x, const std::vector<std::string>& command, const TLine& line,
                              const std::string& log)
{
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);

    const double start = NowMs();
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        close(line.master);
        close(line.slave);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0)
        return std::nullopt;

    TLaunch launch;
    std::vector<unsigned char> received;
    bool mapped = false, framed = false;
    while (!(mapped && framed)) {
        if (!mapped && x.Mapped(pid)) {
            mapped = true;
            launch.mapMs = NowMs() - start;
        }
        if (mapped && framed)
            break;
        const double left = GiveUpMs - (NowMs() - start);
        if (left <= 0 || x.Broken())
            break;
        pollfd fds[] = {{x.Fd(), POLLIN, 0}, {line.master, POLLIN, 0}};
        poll(fds, 2, int(std::min(left, 100.0)) + 1);
        unsigned char buffer[256];
        for (ssize_t got; (got = read(line.master, buffer, sizeof buffer)) > 0;)
            received.insert(received.end(), buffer, buffer + got);
        if (!framed && HoldsFrame(received)) {
            framed = true;
            launch.frameMs = NowMs() - start;
        }
    }
    rusage usage{};
    StopProcess(pid, &usage);
    launch.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                   (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    if (!(mapped && framed)) {
        std::fprintf(stderr, "bench_startup: %s %s within %.0f s (its output: %s)\n", command[0].c_str(),
                     mapped ? "sent no frame" : "showed no window", GiveUpMs / 1e3, log.c_str());
        return std::nullopt;
    }
    return launch;
}

struct TSummary {
    double median = 0, fastest = 0, slowest = 0;
};

TSummary Summarise(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

void PrintRow(const char* name, const std::vector<TLaunch>& launches)
{
    std::vector<double> map, frame, cpu;
    for (const TLaunch& launch : launches) {
        map.push_back(launch.mapMs);
        frame.push_back(launch.frameMs);
        cpu.push_back(launch.cpuMs);
    }
    const TSummary m = Summarise(map), f = Summarise(frame), c = Summarise(cpu);
    std::printf("%-16s %7.1f (%5.1f-%5.1f)  %7.1f (%5.1f-%5.1f)  %7.1f\n", name, m.median, m.fastest, m.slowest,
                f.median, f.fastest, f.slowest, c.median);
}

double MedianOf(const std::vector<TLaunch>& launches, double TLaunch::*figure)
{
    std::vector<double> values;
    for (const TLaunch& launch : launches)
        values.push_back(launch.*figure);
    return Summarise(values).median;
}

std::string ProgramFolder()
{
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return ".";
    std::string self(path, size_t(length));
    return self.substr(0, self.rfind('/'));
}
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], MinimalWindowOption) == 0)
        return RunMinimalWindow(argc, argv);
    const long runs = CountArgument(argc, argv, Usage, Help, 11, 1, 1000);

    const std::string folder = ProgramFolder();
    const std::string quillon = folder + "/quillon";
    if (access(quillon.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "bench_startup: %s not found: build it first\n", quillon.c_str());
        return 1;
    }
    char scratchTemplate[] = "/tmp/bench-startup.XXXXXX";
    const char* scratchFolder = mkdtemp(scratchTemplate);
    if (!scratchFolder)
        return 1;
    const std::string scratch = scratchFolder;
    for (const char* sub : {"/runtime", "/cache"})
        mkdir((scratch + sub).c_str(), 0700);

    const std::optional<std::string> display = DisplayToUse();
    TXWatch x;
    if (!display || !x.Connect(*display)) {
        std::fprintf(stderr, "bench_startup: cannot reach the X server %s\n", display ? display->c_str() : "");
        StopProcess(xvfbPid);
        return 1;
    }

    // What every launch shares: the X server, its own store, lock and
    // cache, COM1 the line's link and no other COM port, the C locale.
    const std::string link = scratch + "/com1";
    setenv("DISPLAY", display->c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("QUILLON_COM1", link.c_str(), 1);
    for (int com = 2; com <= 10; ++com)
        setenv(("QUILLON_COM" + std::to_string(com)).c_str(), "", 1);
    setenv("QUILLON_STORE", (scratch + "/store.sqlite").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (scratch + "/runtime").c_str(), 1);
    setenv("XDG_CACHE_HOME", (scratch + "/cache").c_str(), 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    unsetenv("LANGUAGE");

    // The programs, each launch in turn.
    enum TProgram { Window, Floor, Compared };
    std::vector<TProgram> programs{Window, Floor};
    const char* compared = std::getenv("BENCH_STARTUP_COMPARE");
    if (compared && *compared)
        programs.push_back(Compared);
    std::vector<TLaunch> launches[3];
    bool failed = false;
    for (long run = 0; run < runs && !failed; ++run) {
        for (TProgram program : programs) {
            TLine line;
            if (!line.Open()) {
                std::fprintf(stderr, "bench_startup: no pseudo-terminal\n");
                failed = true;
                break;
            }
            unlink(link.c_str());
            if (symlink(line.slavePath.c_str(), link.c_str()) != 0) {
                failed = true;
                break;
            }
            const std::vector<std::string> command =
                program == Floor      ? std::vector<std::string>{folder + "/bench_startup", MinimalWindowOption, link}
                : program == Compared ? std::vector<std::string>{compared}
                                      : std::vector<std::string>{quillon};
            const char* logs[] = {"/quillon.log", "/minimal.log", "/compared.log"};
            const std::optional<TLaunch> launch = Launch(x, command, line, scratch + logs[program]);
            if (!launch) {
                failed = true;
                break;
            }
            launches[program].push_back(*launch);
        }
    }
    StopProcess(xvfbPid);
    if (failed)
        return 1;   // the scratch folder stays, with the programs' output

    std::printf("Start-up on the X server %s, %ld runs each; ms, median (fastest-slowest)\n", display->c_str(),
                runs);
    std::printf("%-16s %-22s  %-22s  %s\n", "", "launch to map", "launch to 1st frame", "CPU");
    const std::vector<TLaunch>& window = launches[Window];
    const std::vector<TLaunch>& floor = launches[Floor];
    PrintRow("quillon", window);
    if (!launches[Compared].empty())
        PrintRow("compared", launches[Compared]);
    PrintRow("minimal window", floor);
    for (const auto& [name, figure] : {std::pair{"Window mapped", &TLaunch::mapMs},
                                       std::pair{"First frame on the line", &TLaunch::frameMs}}) {
        const double median = MedianOf(window, figure);
        std::printf("%s: %.1f ms from the launch (floor %.1f ms), limit %.0f ms: %s\n", name, median,
                    MedianOf(floor, figure), StartUpLimitMs, median <= StartUpLimitMs ? "within" : "over");
    }
    QDir(QString::fromStdString(scratch)).removeRecursively();
    return 0;
}
