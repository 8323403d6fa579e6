/*
 * Turns the raw instruction addresses of a crash file into function names, work that allocates and
 * so stays out of the signal handler. nameCrashFile reads the file, nameCrashFrames splits it into
 * header, frames and mapping list, and a Namer matches each address to a mapping, reads that
 * module's ELF symbols from disk and picks the function around it. The result leaves out the
 * mapping list and replaces the file by rename, so a second pass finds no list and changes
 * nothing. The last two functions read and reset the handler's count of removed crash files.
 */
#include "app/platform/CrashSymbols.h"

#include "app/platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace ovrin {

namespace {

// A symbol table larger than this is not read: no module of ours comes near it, and a hostile file must not make
// the next start allocate without bound.
constexpr uint64_t kMaxTableBytes = 512ull << 20;
// Checked after each append in readWhole, so the text can end up to one 8192-byte buffer above
// this.
constexpr size_t kMaxCrashFileBytes = 4u << 20;

// One line of the mapping list. The range is half open, [start, end), and offset is the place in
// the file that start maps. Device and inode identify the file as it was mapped, for openModule's
// comparison with the one on disk.
struct Mapping {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t offset = 0;
    unsigned devMajor = 0;
    unsigned devMinor = 0;
    uint64_t inode = 0;
    std::string path;
};

// nameAt is an offset into Module::names, not a copy of the name, so a symbol means something only
// beside the string table it was read with.
struct Symbol {
    uint64_t value = 0;
    uint64_t size = 0;
    uint32_t nameAt = 0;
};

struct Segment {
    uint64_t offset = 0;
    uint64_t vaddr = 0;
    uint64_t size = 0;
};

// What naming needs of one module: its loadable segments (file offset to address) and its function symbols.
struct Module {
    bool readable = false;
    bool changed = false;
    std::vector<Segment> segments;
    std::vector<Symbol> symbols;  // by value
    std::string names;
};

// Fills the whole buffer or fails: short reads are continued, and reaching the end of the file
// first counts as failure, so a truncated table is rejected rather than half used.
bool readAt(int fd, uint64_t offset, void* out, size_t size) {
    auto* p = static_cast<char*>(out);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

template <class T>
bool readTable(int fd, uint64_t offset, uint64_t count, std::vector<T>& out) {
    // The count comes from the file, so it is compared by division: count * sizeof(T) could wrap
    // around and pass. For 24-byte symbols the limit is 22369621 entries. An empty table also
    // counts as a failure.
    if (count == 0 || count > kMaxTableBytes / sizeof(T)) return false;
    out.resize(count);
    return readAt(fd, offset, out.data(), count * sizeof(T));
}

// The section of `type` (a symbol table) and its string table; false when the module has none.
bool readSymbols(int fd, const std::vector<Elf64_Shdr>& sections, uint32_t type, Module& module) {
    for (const Elf64_Shdr& table : sections) {
        if (table.sh_type != type || table.sh_entsize != sizeof(Elf64_Sym) || table.sh_link >= sections.size())
            continue;
        const Elf64_Shdr& strings = sections[table.sh_link];
        std::vector<Elf64_Sym> raw;
        // False is returned only while module.symbols is still empty, so when loadElf falls back
        // to the other table, its name offsets never mix with symbols from this one.
        if (strings.sh_size == 0 || strings.sh_size > kMaxTableBytes) return false;
        if (!readTable(fd, table.sh_offset, table.sh_size / sizeof(Elf64_Sym), raw)) return false;
        module.names.resize(strings.sh_size);
        if (!readAt(fd, strings.sh_offset, module.names.data(), module.names.size())) return false;
        // Ends the last string whatever the file holds; with the st_name check below, reading a
        // name as a C string cannot run past the table.
        module.names.back() = '\0';
        for (const Elf64_Sym& s : raw) {
            const unsigned kind = ELF64_ST_TYPE(s.st_info);
            // Undefined symbols are imports whose code lies in another module, and a zero value
            // gives no address to match.
            if ((kind != STT_FUNC && kind != STT_GNU_IFUNC) || s.st_shndx == SHN_UNDEF || s.st_value == 0) continue;
            if (s.st_name >= module.names.size()) continue;
            module.symbols.push_back({s.st_value, s.st_size, s.st_name});
        }
        std::sort(module.symbols.begin(), module.symbols.end(),
                  [](const Symbol& a, const Symbol& b) { return a.value < b.value; });
        return !module.symbols.empty();
    }
    return false;
}

void loadElf(int fd, Module& module) {
    Elf64_Ehdr header{};
    // The entry sizes must equal the structs' sizes because the tables are read straight into
    // arrays of them.
    if (!readAt(fd, 0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr) ||
        header.e_shentsize != sizeof(Elf64_Shdr))
        return;
    std::vector<Elf64_Phdr> programs;
    if (!readTable(fd, header.e_phoff, header.e_phnum, programs)) return;
    for (const Elf64_Phdr& p : programs)
        if (p.p_type == PT_LOAD) module.segments.push_back({p.p_offset, p.p_vaddr, p.p_memsz});
    module.readable = !module.segments.empty();
    std::vector<Elf64_Shdr> sections;
    if (!readTable(fd, header.e_shoff, header.e_shnum, sections)) return;
    // The full table names internal functions too; a stripped library still has its exported ones.
    if (!readSymbols(fd, sections, SHT_SYMTAB, module)) readSymbols(fd, sections, SHT_DYNSYM, module);
}

// The module as it is on disk now, or marked changed when it is not the file the crashed process had mapped.
std::unique_ptr<Module> openModule(const Mapping& mapping, int64_t crashTime) {
    auto module = std::make_unique<Module>();
    // Names such as "[vdso]" are not files. The empty module returned here and below still gives
    // the frame its file name and offset, with "<unknown>" for the function.
    if (mapping.path.empty() || mapping.path[0] != '/') return module;
    UniqueFd fd(::open(mapping.path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return module;
    // Replaced since the crash (an update, a package upgrade): its symbols would name the wrong functions. The
    // device is compared only when it is the same one, as overlay file systems report another in the mappings.
    const bool sameDevice = major(st.st_dev) == mapping.devMajor && minor(st.st_dev) == mapping.devMinor;
    // The inode is compared because a package manager usually renames a new file into place; the
    // change time catches a rewrite of the same inode. It also moves on a chmod or a new link, and
    // such a module is then treated as changed too.
    module->changed = (sameDevice && st.st_ino != mapping.inode) || st.st_ctim.tv_sec > crashTime;
    if (!module->changed) loadElf(fd.get(), *module);
    return module;
}

bool parseHex(std::string_view text, uint64_t& out) {
    // Sixteen digits fill 64 bits, so the shift below never loses any. There is no "0x" prefix
    // here, and out is left alone on failure.
    if (text.empty() || text.size() > 16) return false;
    uint64_t v = 0;
    for (const char c : text) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = (v << 4) | static_cast<uint64_t>(d);
    }
    out = v;
    return true;
}

std::vector<std::string_view> fields(std::string_view line, size_t most) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size() && out.size() < most) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        // The last field takes the rest of the line with its spaces, so a path like "/opt/my
        // app/lib.so" stays whole.
        if (out.size() + 1 == most) {
            out.push_back(line.substr(i));
            break;
        }
        const size_t end = std::min(line.find(' ', i), line.size());
        out.push_back(line.substr(i, end - i));
        i = end;
    }
    return out;
}

// "start-end perms offset major:minor inode path".
std::optional<Mapping> parseMapping(std::string_view line) {
    const auto f = fields(line, 6);
    if (f.size() < 5) return std::nullopt;
    Mapping m;
    const size_t dash = f[0].find('-');
    const size_t colon = f[3].find(':');
    uint64_t devMajor = 0, devMinor = 0;
    if (dash == std::string_view::npos || colon == std::string_view::npos || !parseHex(f[0].substr(0, dash), m.start) ||
        !parseHex(f[0].substr(dash + 1), m.end) || !parseHex(f[2], m.offset) ||
        !parseHex(f[3].substr(0, colon), devMajor) || !parseHex(f[3].substr(colon + 1), devMinor) || m.end <= m.start)
        return std::nullopt;
    m.devMajor = static_cast<unsigned>(devMajor);
    m.devMinor = static_cast<unsigned>(devMinor);
    char* end = nullptr;
    const std::string inode(f[4]);
    // The inode is decimal, unlike the hexadecimal fields before it.
    m.inode = std::strtoull(inode.c_str(), &end, 10);
    if (f.size() == 6) m.path = std::string(f[5]);
    return m;
}

// Names that are not mangled, such as "main", make __cxa_demangle fail and are returned as they
// are. Its result comes from malloc, hence the free.
std::string demangled(const char* name) {
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string out = status == 0 && readable ? readable : name;
    std::free(readable);
    return out;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Serves one crash text: the mappings are fixed at construction, and modules are opened when a
// frame first needs them.
class Namer {
public:
    Namer(std::vector<Mapping> mappings, int64_t crashTime) : mappings_(std::move(mappings)), crashTime_(crashTime) {}

    // Frame 0 is the faulting instruction; the others are return addresses, which may already lie past the end of
    // their call's function, so they are looked up one byte earlier.
    std::string name(uint64_t address, bool returnAddress) {
        const uint64_t probe = returnAddress && address > 0 ? address - 1 : address;
        const Mapping* m = find(probe);
        if (!m || m->path.empty()) return "<unknown>";
        Module& module = moduleOf(*m);
        // With a mapping at 0x7f0000001000, offset 0x1000, the return address 0x7f0000001234 is
        // probed at ...1233, file offset 0x1233. A segment with offset 0x1000 and vaddr 0x2000
        // makes that 0x2233.
        const uint64_t fileOffset = probe - m->start + m->offset;
        uint64_t where = fileOffset;  // what the module's own tools take: its address, or the file offset
        for (const Segment& s : module.segments) {
            if (fileOffset >= s.offset && fileOffset - s.offset < s.size) {
                where = fileOffset - s.offset + s.vaddr;
                break;
            }
        }
        char offset[64];
        // Adds back the byte taken off for the lookup, so the printed value is the recorded
        // address: 0x2234 in the example above.
        std::snprintf(offset, sizeof offset, "+0x%" PRIx64 "]", where + (address - probe));
        const std::string suffix = " [" + baseName(m->path) + offset;
        if (module.changed) return "<unknown>" + suffix + " (changed since the crash)";
        const Symbol* symbol = covering(module, where);
        if (!symbol) return "<unknown>" + suffix;
        return demangled(module.names.c_str() + symbol->nameAt) + suffix;
    }

private:
    const Mapping* find(uint64_t address) const {
        for (const Mapping& m : mappings_)
            if (address >= m.start && address < m.end) return &m;
        return nullptr;
    }

    Module& moduleOf(const Mapping& m) {
        // Modules that could not be read are kept as well, so each path is opened at most once per
        // crash text.
        auto& slot = modules_[m.path];
        if (!slot) slot = openModule(m, crashTime_);
        return *slot;
    }

    static const Symbol* covering(const Module& module, uint64_t at) {
        // Starts at the first symbol beyond the address and walks back. With 0x100 of size 0x20
        // and 0x110 of size 0, address 0x118 skips the second and finds the first; 0x130 finds
        // nothing, as the first sized symbol that falls short ends the search.
        auto it = std::upper_bound(module.symbols.begin(), module.symbols.end(), at,
                                   [](uint64_t v, const Symbol& s) { return v < s.value; });
        // Aliases share an address; the last of them is as good a name as any, and a size of 0 covers only its own
        // first instruction.
        while (it != module.symbols.begin()) {
            --it;
            if (at < it->value + std::max<uint64_t>(it->size, 1)) return &*it;
            if (it->size != 0) return nullptr;
        }
        return nullptr;
    }

    std::vector<Mapping> mappings_;
    int64_t crashTime_;
    std::map<std::string, std::unique_ptr<Module>> modules_;
};

// The views point into text, which must outlive them. A final newline adds no empty line.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        lines.push_back(text.substr(0, nl));
        // Without this, npos + 1 wraps to 0, nothing is removed and the loop never ends.
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

int64_t headerTime(std::string_view header) {
    const size_t at = header.find("\"timestamp\":");
    // With no readable time, the largest value makes openModule's change-time test never match;
    // the inode test still applies.
    if (at == std::string_view::npos) return INT64_MAX;
    const std::string rest(header.substr(at + 12));
    char* end = nullptr;
    const long long v = std::strtoll(rest.c_str(), &end, 10);
    return end == rest.c_str() ? INT64_MAX : v;
}

bool readWhole(const std::string& path, std::string& text, struct stat& st) {
    // O_NONBLOCK keeps the open from waiting on a FIFO, which the regular-file test then refuses.
    // The caller gets st to restore the file's times.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    text.clear();
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > kMaxCrashFileBytes) return true;  // a crash file is far smaller: the rest is dropped
    }
}

} // namespace

std::string nameCrashFrames(std::string_view crashText) {
    const size_t sep = crashText.find("\n---\n");
    const std::string modulesLine = std::string("\n") + kCrashModulesLine + "\n";
    // The search starts at the separator, not after it, because the two share a newline when there
    // are no frames. Then modules is sep + 4 and the frame text below has length 0.
    const size_t modules = crashText.find(modulesLine, sep == std::string_view::npos ? 0 : sep);
    if (sep == std::string_view::npos || modules == std::string_view::npos) return std::string(crashText);
    std::vector<Mapping> mappings;
    for (const std::string_view line : splitLines(crashText.substr(modules + modulesLine.size())))
        if (auto m = parseMapping(line)) mappings.push_back(std::move(*m));
    Namer namer(std::move(mappings), headerTime(crashText.substr(0, sep)));

    std::string out(crashText.substr(0, sep + 5));
    for (const std::string_view line : splitLines(crashText.substr(sep + 5, modules + 1 - (sep + 5)))) {
        const auto f = fields(line, 3);
        uint64_t address = 0;
        char* end = nullptr;
        const std::string number = f.empty() ? std::string() : std::string(f[0]);
        const long frame = std::strtol(number.c_str(), &end, 10);
        // A raw line has exactly a frame number and an address, as in "3  0x7f12". Other non-empty
        // lines are copied unchanged.
        const bool raw = f.size() == 2 && end != number.c_str() && *end == '\0' && f[1].rfind("0x", 0) == 0 &&
                         parseHex(f[1].substr(2), address);
        if (!raw) {
            if (!line.empty()) out.append(line).push_back('\n');
            continue;
        }
        out += std::to_string(frame) + "  " + std::string(f[1]) + "  " + namer.name(address, frame > 0) + "\n";
    }
    return out;
}

bool nameCrashFile(const std::string& path, std::string* error) {
    auto failed = [error](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    std::string text;
    struct stat st {};
    if (!readWhole(path, text, st)) return failed(std::strerror(errno));
    const std::string named = nameCrashFrames(text);
    if (named == text) return true;
    // This name does not end in ".json", so the handler's folder scan does not count a leftover;
    // O_TRUNC below reuses one.
    const std::string temp = path + ".naming";
    {
        UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.get() < 0) return failed(std::strerror(errno));
        size_t done = 0;
        while (done < named.size()) {
            const ssize_t n = ::write(out.get(), named.data() + done, named.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // Saved first, since unlink may overwrite errno.
                const int saved = errno;
                ::unlink(temp.c_str());
                return failed(std::strerror(saved));
            }
            done += static_cast<size_t>(n);
        }
        // The handler removes the oldest files by modification time, so the new file takes the old
        // one's times; otherwise naming would make an old crash look recent. They are set after
        // the last write, which would move them again.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::fsync(out.get()) != 0 || ::futimens(out.get(), times) != 0) {
            const int saved = errno;
            ::unlink(temp.c_str());
            return failed(std::strerror(saved));
        }
    }
    // The content was synced before this point, so a power loss cannot leave the final name on a
    // file whose data never reached the disk.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        return failed(std::strerror(saved));
    }
    return true;
}

// A missing, empty or unreadable count file gives 0.
uint64_t crashFilesNotKept(const std::string& crashDir) {
    UniqueFd fd(::open((crashDir + "/" + kCrashFilesNotKeptName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC |
                                                                              O_NONBLOCK));
    if (fd.get() < 0) return 0;
    // One byte fewer than the array is read, so the zeroed last byte ends the string for strtoull.
    char text[32] = {};
    const ssize_t n = ::read(fd.get(), text, sizeof text - 1);
    if (n <= 0) return 0;
    return std::strtoull(text, nullptr, 10);
}

// With the file gone, the handler's next count starts from 0, so read the number before calling
// this.
void forgetCrashFilesNotKept(const std::string& crashDir) {
    ::unlink((crashDir + "/" + kCrashFilesNotKeptName).c_str());
}

} // namespace ovrin
