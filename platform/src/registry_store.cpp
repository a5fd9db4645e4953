/*
 * Stores the registry tree as text and runs each operation against a fresh copy of it. transact
 * takes a flock on a separate ".lock" file beside the registry file, shared for reads and
 * exclusive for writes, then reads and parses the whole file into a new tree and runs the
 * operation. For a successful write it formats the tree and replaces the file through a temporary
 * file and rename. Nothing is cached between calls, so each one sees every earlier saved change
 * from any process.
 */
#include "registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace mirelto::win32 {

namespace {

constexpr char kHeader[] = "; Mirelto registry. One section per key; values as name=data.\n";

// readQuoted undoes this escaping.
std::string quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// Control bytes and DEL force the hex form, so a newline cannot split a line of the file; bytes of
// 0x80 and above pass.
bool printable(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

std::string formatValue(const RegistryValue& value) {
    std::string line = value.name.empty() ? "@" : quote(value.name);
    line += "=";
    // Only a terminated, printable REG_SZ is written quoted, without its terminator, which
    // parseValue puts back; otherwise it falls to hex, so the bytes ab give hex(1):61,62.
    bool terminated = !value.data.empty() && value.data.back() == '\0';
    std::string text = terminated ? value.data.substr(0, value.data.size() - 1) : std::string();
    if (value.type == REG_SZ && terminated && printable(text)) {
        return line + quote(text);
    }
    // memcpy keeps the host byte order, and parseValue reads it back the same way.
    if (value.type == REG_DWORD && value.data.size() == 4) {
        uint32_t number;
        std::memcpy(&number, value.data.data(), 4);
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "dword:%08x", number);
        return line + buffer;
    }
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "hex(%x):", value.type);
    line += buffer;
    for (size_t i = 0; i < value.data.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, i == 0 ? "%02x" : ",%02x",
                      static_cast<unsigned char>(value.data[i]));
        line += buffer;
    }
    return line;
}

// Every key gets a section even with no values, so empty keys survive a save; children come in
// lower-case order.
void formatKey(const RegistryKey& key, const std::string& path, std::string* out) {
    *out += "\n[" + path + "]\n";
    for (const RegistryValue& value : key.values)
        *out += formatValue(value) + "\n";
    for (const auto& [lowerName, child] : key.children)
        formatKey(*child, path + "\\" + child->name, out);
}

// Reads a quoted string at text[*i]; false when malformed.
bool readQuoted(const std::string& text, size_t* i, std::string* out) {
    if (*i >= text.size() || text[*i] != '"')
        return false;
    out->clear();
    for (++*i; *i < text.size(); ++*i) {
        char c = text[*i];
        // A backslash takes the next character literally; on success *i ends just past the closing
        // quote, and without one the read fails.
        if (c == '\\' && *i + 1 < text.size()) {
            out->push_back(text[++*i]);
        } else if (c == '"') {
            ++*i;
            return true;
        } else {
            out->push_back(c);
        }
    }
    return false;
}

// line[0] needs a non-empty line, which parse ensures by skipping empty ones.
bool parseValue(const std::string& line, RegistryValue* value) {
    size_t i = 0;
    if (line[0] == '@') {
        value->name.clear();
        i = 1;
    } else if (!readQuoted(line, &i, &value->name)) {
        return false;
    }
    if (i >= line.size() || line[i] != '=')
        return false;
    std::string data = line.substr(i + 1);
    // Text after the closing quote is ignored.
    if (!data.empty() && data[0] == '"') {
        size_t j = 0;
        std::string text;
        if (!readQuoted(data, &j, &text))
            return false;
        value->type = REG_SZ;
        value->data = text + '\0';
        return true;
    }
    if (data.rfind("dword:", 0) == 0) {
        uint32_t number = static_cast<uint32_t>(std::strtoul(data.c_str() + 6, nullptr, 16));
        value->type = REG_DWORD;
        value->data.assign(reinterpret_cast<const char*>(&number), 4);
        return true;
    }
    unsigned type;
    int consumed = 0;
    // %n is stored only if the colon matched, so consumed > 0 checks the whole prefix; sscanf
    // alone returns 1 for "hex(3)".
    if (std::sscanf(data.c_str(), "hex(%x):%n", &type, &consumed) == 1 && consumed > 0) {
        value->type = type;
        value->data.clear();
        std::stringstream bytes(data.substr(static_cast<size_t>(consumed)));
        std::string byte;
        // Empty pieces are skipped, so a trailing comma or no bytes is accepted.
        while (std::getline(bytes, byte, ',')) {
            if (!byte.empty())
                value->data.push_back(static_cast<char>(std::strtoul(byte.c_str(), nullptr, 16)));
        }
        return true;
    }
    return false;
}

// Holds a flock for its lifetime, creating the lock file if needed and retrying on EINTR; any
// failure leaves held() false. The destructor's close releases the lock, and copying is deleted so
// the descriptor closes once.
class FileLock {
  public:
    FileLock(const std::string& path, bool exclusive)
        : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ < 0)
            return;
        while (flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
            if (errno != EINTR) {
                close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0)
            close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }

  private:
    int fd_;
};

// Makes each directory above the file, accepting existing ones: "/a/b/registry.txt" makes "/a"
// then "/a/b".
bool makeParents(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string dir = path.substr(0, slash);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// A missing file succeeds with no text, so first use starts from an empty tree; other open or read
// errors fail.
bool readFile(const std::string& path, std::string* text) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    char buffer[8192];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            text->append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return n == 0;
}

bool writeFileAtomically(const std::string& path, const std::string& text) {
    // The pid keeps different processes' temporary names apart.
    std::string temporary = path + ".tmp." + std::to_string(getpid());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t written = 0;
    while (written < text.size()) {
        ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    // fsync precedes rename so the replacing file already holds its data; on any failure the
    // temporary is removed and the old file stays.
    bool ok = written == text.size() && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    unlink(temporary.c_str());
    return false;
}

} // namespace

RegistryKey* RegistryKey::child(const std::string& childName) const {
    auto found = children.find(RegistryStore::lower(childName));
    return found == children.end() ? nullptr : found->second.get();
}

// Linear search ignoring case; the first match wins.
RegistryValue* RegistryKey::value(const std::string& valueName) {
    std::string wanted = RegistryStore::lower(valueName);
    for (RegistryValue& candidate : values) {
        if (RegistryStore::lower(candidate.name) == wanted)
            return &candidate;
    }
    return nullptr;
}

// Only ASCII letters fold; other bytes compare exactly.
std::string RegistryStore::lower(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string RegistryStore::filePath() {
    if (const char* explicitPath = std::getenv("MIRELTO_REGISTRY_FILE"); explicitPath && *explicitPath)
        return explicitPath;
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        config = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        config = std::string(home) + "/.config";
    } else {
        config = "/tmp/mirelto-config-" + std::to_string(geteuid());
    }
    return config + "/mirelto/registry.txt";
}

// Returns an error message, empty on success. A header restarts at the root and walks or creates
// each name, so repeated sections merge and differently cased names share one key with the first
// spelling seen.
std::string RegistryStore::parse(const std::string& text, RegistryKey* root) {
    std::stringstream lines(text);
    std::string line;
    RegistryKey* current = nullptr;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[' && line.back() == ']') {
            current = root;
            std::stringstream parts(line.substr(1, line.size() - 2));
            std::string part;
            while (std::getline(parts, part, '\\')) {
                if (part.empty())
                    continue;
                auto& slot = current->children[lower(part)];
                if (!slot) {
                    slot = std::make_unique<RegistryKey>();
                    slot->name = part;
                }
                current = slot.get();
            }
            continue;
        }
        RegistryValue value;
        // A value before any section header is an error.
        if (current == nullptr || !parseValue(line, &value))
            return "bad line: " + line;
        // A repeated name replaces the earlier value, spelling included.
        if (RegistryValue* existing = current->value(value.name)) {
            *existing = value;
        } else {
            current->values.push_back(value);
        }
    }
    return {};
}

std::string RegistryStore::format(const RegistryKey& root) {
    std::string out = kHeader;
    for (const auto& [lowerName, hive] : root.children)
        formatKey(*hive, hive->name, &out);
    return out;
}

LSTATUS RegistryStore::transact(bool write, const std::function<LSTATUS(RegistryKey& root)>& operation) {
    std::string path = filePath();
    if (!makeParents(path))
        return ERROR_ACCESS_DENIED;
    // The lock spans read through write, so concurrent read-modify-write cycles cannot interleave
    // and lose changes.
    FileLock lock(path + ".lock", write);
    if (!lock.held())
        return ERROR_ACCESS_DENIED;
    std::string text;
    if (!readFile(path, &text))
        return ERROR_CANTREAD;
    RegistryKey root;
    // A corrupt file fails before the operation runs and is never overwritten.
    if (!parse(text, &root).empty())
        return ERROR_REGISTRY_CORRUPT;
    LSTATUS result = operation(root);
    // A failed operation's edits are dropped with the local tree.
    if (write && result == ERROR_SUCCESS && !writeFileAtomically(path, format(root)))
        return ERROR_CANTWRITE;
    return result;
}

} // namespace mirelto::win32
