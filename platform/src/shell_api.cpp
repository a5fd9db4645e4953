// ShellExecuteA for the one request the product makes: the sound settings.
#include <windows.h>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The executable of that name on PATH, or empty.
std::string findOnPath(const std::string& program) {
    // Directories come from PATH in order and the first regular, executable match wins; without
    // PATH nothing is found.
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return {};
    std::string list = path;
    size_t start = 0;
    // The loop runs while start <= size so that a trailing entry is visited, and empty entries are
    // skipped: for "/bin::/usr/bin" it tries /bin/prog, skips the empty entry, then tries
    // /usr/bin/prog, and a final start of size+1 ends the loop.
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        std::string dir = list.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/" + program;
            struct stat info;
            if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

// Starts the program detached from this process (no shell involved); false if
// it could not be started.
bool startDetached(const std::vector<std::string>& arguments) {
    // argv points into the strings of arguments, which must stay alive until the exec, and ends
    // with the null entry that execv requires.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int status[2];
    // The pipe reports whether the exec happened: O_CLOEXEC closes the grandchild's write end when
    // exec succeeds, and otherwise the grandchild writes one byte before exiting.
    if (pipe2(status, O_CLOEXEC) != 0)
        return false;
    pid_t child = fork();
    if (child < 0) {
        close(status[0]);
        close(status[1]);
        return false;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        setsid();
        // The double fork leaves the program in its own session with no parent here to reap it;
        // the child exits at once with 0, or with 1 if the second fork failed.
        pid_t grandchild = fork();
        if (grandchild == 0) {
            int devnull = open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                // Standard input and output go to /dev/null; standard error stays inherited.
                dup2(devnull, STDIN_FILENO);
                dup2(devnull, STDOUT_FILENO);
            }
            execv(argv[0], argv.data());
            char failed = 1;
            ssize_t ignored = write(status[1], &failed, 1);
            (void)ignored;
            _exit(127);
        }
        _exit(grandchild < 0 ? 1 : 0);
    }
    // The parent drops its own write end, or the read below could never reach end-of-file.
    close(status[1]);
    int code = 0;
    // A signal interrupting waitpid restarts it, so the child is reaped in every case.
    while (waitpid(child, &code, 0) < 0 && errno == EINTR) {
    }
    char failed = 0;
    ssize_t n = read(status[0], &failed, 1); // closes at exec, or carries the failure
    close(status[0]);
    // Success needs the child to exit with 0 and the read to hit end-of-file; n == 1 means the
    // grandchild's exec failed.
    return WIFEXITED(code) && WEXITSTATUS(code) == 0 && n == 0;
}

} // namespace

extern "C" {

HINSTANCE WINAPI ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR, INT) {
    auto result = [](INT_PTR code) { return reinterpret_cast<HINSTANCE>(code); };
    // A null verb counts as open; both comparisons ignore case, so "CONTROL.EXE" matches too.
    bool openVerb = lpOperation == nullptr || strcasecmp(lpOperation, "open") == 0;
    bool soundPanel = lpFile && strcasecmp(lpFile, "control.exe") == 0 && lpParameters &&
                      strcasecmp(lpParameters, "mmsys.cpl") == 0;
    if (!openVerb || !soundPanel)
        return result(SE_ERR_NOASSOC);
    // Candidates are tried in order: pavucontrol, then gnome-control-center with its sound panel.
    const std::vector<std::vector<std::string>> tools = {{"pavucontrol"}, {"gnome-control-center", "sound"}};
    // tool is a copy, so its first element can be replaced by the full path, because execv does
    // not search PATH.
    for (std::vector<std::string> tool : tools) {
        std::string program = findOnPath(tool[0]);
        if (program.empty())
            continue;
        tool[0] = program;
        // Any value above 32 tells ShellExecute callers the request succeeded; SE_ERR_FNF means no
        // tool was found or started.
        if (startDetached(tool))
            return result(42);
    }
    return result(SE_ERR_FNF);
}

} // extern "C"
