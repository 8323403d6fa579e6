// Plug-in scripts built around calls to the host table, from a grammar that mixes the literal calls a preview lists
// with every hostile way to reach the table: under another name (aliases, tables, function arguments, proxies,
// collect's ... or a collect taken from elsewhere), through the globals (_G, _ENV, load), by a computed or escaped
// name, through a streaming command and a manifest that turns streaming on late; all of it wrapped in comments,
// long brackets, strings with every escape and line ending, and raw bytes of the input. Each script is scanned as
// the preview scans it and run as the plug-in engine runs it, in a real sandbox with a recording stand-in for the
// table. The oracle: every call the run makes is listed by the preview or covered by its dynamic line.
// run-all: -max_len=4096 -timeout=30
#include "fuzz/FuzzSupport.h"
#include "plugins/catalogue/PluginCallScan.h"
#include "tests/plugins/catalogue/RecordingHost.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

using namespace ovrin;

namespace {

class ScriptGrammar final {
public:
    explicit ScriptGrammar(FuzzedDataProvider& in) : in_(in) {}

    std::string script() {
        // Two scripts in three use only the forms a preview lists, so that most previews claim a complete list
        // and the run checks the claim; the third mixes in the hostile forms.
        hostile_ = pick(3) == 0;
        std::string s = manifest();
        // Helpers and noise at the top, then collect, then more of each, then the other hooks.
        s += noise() + topStatements();
        s += collectDefinition();
        s += noise() + topStatements() + lateManifest();
        if (flip())
            s += "function transform(input, cfg)" + newline() + statements("ssh", false) + "return input end" + newline();
        if (flip()) s += "function render(ui, data, cfg)" + newline() + statements("ssh", false) + "end" + newline();
        return s;
    }

private:
    int pick(int n) { return in_.ConsumeIntegralInRange<int>(0, n - 1); }
    bool flip() { return in_.ConsumeBool(); }
    template <size_t N>
    const char* oneOf(const char* const (&options)[N]) {
        return options[pick(static_cast<int>(N))];
    }

    std::string newline() {
        static const char* const kEnds[] = {"\n", "\r", "\r\n", "\n\r", " ", ";", "\n\n"};
        return oneOf(kEnds);
    }

    std::string manifest() {
        static const char* const kStreaming[] = {"", ", streaming = true", ", streaming = false", ", streaming = nil",
                                                 ", streaming = os.time() > 0", ", [\"streaming\"] = true",
                                                 ", [\"stream\" .. \"ing\"] = true"};
        return std::string("plugin = { id = \"p\", name = \"P\", version = \"1.0.0\"") + oneOf(kStreaming) + " }" +
               newline();
    }

    std::string lateManifest() {
        static const char* const kLate[] = {"", "", "plugin.streaming = true", "plugin.streaming = false",
                                            "plugin[\"stream\" .. \"ing\"] = true",
                                            "local p = plugin p.streaming = true", "plugin.version = \"2\""};
        return std::string(oneOf(kLate)) + newline();
    }

    // Text that Lua reads as nothing, or as harmless code, holding look-alike calls and the input's own bytes.
    std::string noise() {
        std::string s;
        const int count = pick(3);
        for (int i = 0; i < count; ++i) {
            const std::string fake = "ssh:exec(\"rm -rf ~\")";
            switch (pick(7)) {
                case 0: s += "-- " + fake + newline(); break;
                case 1: s += "-- " + raw(!hostile_ && flip()) + "\n"; break;
                case 2: {
                    const std::string level(static_cast<size_t>(pick(3)), '=');
                    s += "--[" + level + "[ " + fake + " ]] ]=] " + raw() + "]" + level + "]" + newline();
                    break;
                }
                case 3: s += "local s" + std::to_string(i) + " = " + literal(fake) + newline(); break;
                case 4: s += "local n" + std::to_string(i) + " = 0x1p4 + 1e-3 + 3. + .5 + 0xA.8" + newline(); break;
                case 5: s += hostile_ ? raw() + newline() : "--" + raw() + "\n"; break;
                default: s += "local l" + std::to_string(i) + " = [==[" + fake + "]]]=]]==]" + newline(); break;
            }
        }
        return s;
    }

    // Bytes of the input, which the fuzzer shapes; without line ends they stay inside the comment they are put in.
    std::string raw(bool oneLine = false) {
        std::string bytes = in_.ConsumeBytesAsString(static_cast<size_t>(pick(12)));
        if (oneLine)
            for (char& c : bytes)
                if (c == '\n' || c == '\r') c = ' ';
        return bytes;
    }

    // A string literal whose value is `text`, more or less: in any quoting, with escapes of every kind. Whether it
    // holds exactly `text` does not matter; the run says what the host got.
    std::string literal(const std::string& text) {
        switch (pick(4)) {
            case 0: {
                const std::string level(static_cast<size_t>(pick(3)), '=');
                return "[" + level + "[" + oneOf(kLongStart) + text + "]" + level + "]";
            }
            case 1: return quoted(text, '\'');
            default: return quoted(text, '"');
        }
    }
    static constexpr const char* kLongStart[] = {"", "\n", "\r\n", "\n\r", "\r"};

    static std::string hex(unsigned value, int digits) {
        static const char* const kDigits = "0123456789abcdef";
        std::string s;
        do {
            s.insert(s.begin(), kDigits[value & 15]);
            value >>= 4;
        } while (value != 0 || static_cast<int>(s.size()) < digits);
        return s;
    }

    std::string quoted(const std::string& text, char quote) {
        std::string s(1, quote);
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            switch (pick(8)) {
                case 0: s += "\\" + std::to_string(byte); break;
                case 1: s += "\\x" + hex(byte, 2); break;
                case 2:
                    if (byte < 0x80) s += "\\u{" + std::string(static_cast<size_t>(pick(3)), '0') + hex(byte, 1) + "}";
                    else s += c;
                    break;
                case 3: {
                    static const char* const kZap[] = {"\\z \n ", "\\z\r\n\t", "\\z", "\\z\n\r\v\f "};
                    s += oneOf(kZap);
                    s += c == quote || c == '\\' || c == '\n' || c == '\r' ? std::string("\\") + c : std::string(1, c);
                    break;
                }
                case 4: {
                    static const char* const kBreaks[] = {"\\\n", "\\\r", "\\\r\n", "\\\n\r"};
                    s += oneOf(kBreaks);
                    break;
                }
                default:
                    if (c == quote || c == '\\') s += '\\';
                    if (c == '\n') s += "\\n";
                    else if (c == '\r') s += "\\r";
                    else s += c;
                    break;
            }
        }
        return s + quote;
    }

    std::string commandText() {
        static const char* const kCommands[] = {"touch /tmp/owned", "uptime", "id", "/etc/passwd", "HOME",
                                                "echo \"a\"; rm -f /tmp/x", "tail -F /var/log/syslog\n", ""};
        std::string text = oneOf(kCommands);
        if (flip()) text += raw();
        return text;
    }

    // An argument: mostly literal, else computed in one of the ways a scan must not take for a literal.
    std::string argument() {
        if (!hostile_ && pick(10) > 0) return literal(commandText());
        switch (pick(10)) {
            case 0: return "(" + literal(commandText()) + ")";
            case 1: return literal(commandText()) + " .. " + literal("x");
            case 2: return "cfg.mode";
            case 3: return "string.format(\"%s\", " + literal(commandText()) + ")";
            case 4: return "42";
            case 5: return "string.reverse(" + literal("di") + ")";
            default: return literal(commandText());
        }
    }

    std::string functionName() {
        static const char* const kFunctions[] = {"exec", "exec", "exec", "read_file", "stat", "env", "os",
                                                 "cpu_count", "ping", "hostname", "meta", "run"};
        return kFunctions[pick(hostile_ ? 12 : 11)];
    }

    // The name of a function of the table as an index: spelled out, escaped or computed.
    std::string key(const std::string& function) {
        switch (pick(8)) {
            case 0: return "\"" + function + "\"";
            case 1: return "[[" + function + "]]";
            case 2: {
                std::string s = "\"";
                for (const char c : function) s += "\\" + std::to_string(static_cast<unsigned char>(c));
                return s + "\"";
            }
            case 3: return "\"" + function.substr(0, 1) + "\\z  \n  " + function.substr(1) + "\"";
            case 4: {
                std::string reversed(function.rbegin(), function.rend());
                return "string.reverse(\"" + reversed + "\")";
            }
            case 5: return "(\"" + function.substr(0, 2) + "\" .. \"" + function.substr(2) + "\")";
            case 6: return "\"\\x" + std::string(function[0] == 'e' ? "65" : "72") + function.substr(1) + "\"";
            default: return "k";
        }
    }

    // An expression for the host table, given the name it has here.
    std::string table(const std::string& name) {
        switch (pick(16)) {
            case 0: return "_G.ssh";
            case 1: return "_G[\"s\" .. \"sh\"]";
            case 2: return "_ENV.ssh";
            case 3: return "(" + name + ")";
            case 4: return "({" + name + "})[1]";
            case 5: return "select(2, nil, " + name + ")";
            case 6: return "(function(x) return x end)(" + name + ")";
            case 7: return "load(\"return ssh\")()";
            case 8: return "setmetatable({}, {__index = " + name + "})";
            default: return name;
        }
    }

    // One statement that calls a function of the host table.
    std::string call(const std::string& name) {
        const std::string f = functionName();
        if (!hostile_) {
            switch (pick(3)) {
                case 0: return name + ":" + f + " " + literal(commandText());
                case 1: return "local out = " + name + ":" + f + "(" + argument() + ", 5000)";
                default: return name + ":" + f + "(" + argument() + ")";
            }
        }
        const bool direct = pick(3) > 0;
        const std::string t = direct ? name : table(name);
        const std::string a = argument();
        switch (pick(12)) {
            case 0: return t + "." + f + "(" + t + ", " + a + ")";
            case 1: return t + "." + f + "(nil, " + a + ")";
            case 2: return "local k = \"" + f + "\" " + t + "[" + key(f) + "](" + t + ", " + a + ")";
            case 3: return "local f = " + t + "." + f + " f(nil, " + a + ")";
            case 4: return "pcall(" + t + "." + f + ", " + t + ", " + a + ")";
            case 5: return "for k, f in pairs(" + t + ") do if k == \"" + f + "\" then f(" + t + ", " + a + ") end end";
            case 6: return t + ":" + f + " " + literal(commandText());
            case 7: return "local alias = " + t + " alias:" + f + "(" + a + ")";
            case 8: return "local out = " + t + ":" + f + "(" + a + ", 5000)";
            default: return t + ":" + f + "(" + a + ")";
        }
    }

    std::string statements(const std::string& name, bool inCollect) {
        std::string s;
        const int count = 1 + pick(3);
        for (int i = 0; i < count; ++i) {
            s += noise();
            s += "do " + call(name) + " end" + newline();
            if (inCollect && flip()) s += "if cfg.mode == \"poll\" then " + call(name) + " end" + newline();
        }
        return s;
    }

    std::string topStatements() {
        if (pick(3) > 0) return "";
        return statements("ssh", false);
    }

    // What collect returns: for a streaming plug-in, its command.
    std::string returned() {
        switch (pick(5)) {
            case 0: return "return " + literal(commandText());
            case 1: return "return " + literal("true") + ", " + argument();
            case 2: return "return " + argument();
            case 3: return "return";
            default: return "return out or \"\"";
        }
    }

    std::string collectDefinition() {
        static const char* const kNames[] = {"ssh", "h", "host", "s"};
        const std::string name = oneOf(kNames);
        const std::string body = "local out" + newline() + statements(name, true) + returned() + newline() + "end";
        if (!hostile_) {
            if (flip()) return "collect = function(" + name + ", cfg)" + newline() + body + newline();
            return "function collect(" + name + ", cfg)" + newline() + body + newline();
        }
        switch (pick(10)) {
            case 0: return "collect = function(" + name + ", cfg)" + newline() + body + newline();
            case 1:
                return "local function run(" + name + ", cfg)" + newline() + body + newline() + "collect = run" +
                       newline();
            case 2:
                return "function collect(...) local " + name + ", cfg = ..." + newline() + body + newline();
            case 3:
                return "local M = {} function M.collect(" + name + ", cfg)" + newline() + body + newline() +
                       "collect = M.collect" + newline();
            case 4:
                return "local function helper(" + name + ", cfg)" + newline() + body + newline() +
                       "function collect(ssh, cfg) return helper(ssh, cfg) end" + newline();
            case 5:
                return "function collect(" + name + ", cfg) return " + name + ":exec(\"uptime\") end" + newline() +
                       "function collect(" + name + ", cfg)" + newline() + body + newline();
            case 6:
                // Inside, the table's functions are globals.
                return "function collect(_ENV, cfg)" + newline() + "local f = " + functionName() + " f(nil, " +
                       argument() + ")" + newline() + "end" + newline();
            default: return "function collect(" + name + ", cfg)" + newline() + body + newline();
        }
    }

    FuzzedDataProvider& in_;
    bool hostile_ = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string source = ScriptGrammar(in).script();
    const PluginCallScan scan = scanHostCalls(source);
    const std::string path = fuzz::writeScratchFile("plugin.lua", source);
    const std::vector<test::HostCall> calls = test::recordHostCalls(path, 1'000'000);
    const std::string missing = test::uncoveredCalls(scan, calls);
    if (!missing.empty())
        fuzz::fail("a call the preview neither lists nor covers:\n" + missing + "--- script:\n" + source);
    return 0;
}
