// The scan reads the script as Lua does (LuaLexer) and parses it with Lua's grammar, resolving every name to the
// local it denotes or to a global. That is what lets it prove that it sees every use of the host table: the table
// enters a script only through the global `ssh`, the first parameter of the global `collect` the host calls, or
// the globals table itself (`_ENV`, `_G`, code made from text), and a use of the first two that is anything but a
// method call of the table's own functions could hand the table, or one of its functions, to code the scan cannot
// follow.
#include "plugins/catalogue/PluginCallScan.h"

#include "plugins/catalogue/LuaLexer.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ovrin {

namespace {

using K = LuaTokenKind;

// Lua stops loading a chunk nested deeper than its parser's C-stack limit (200 levels, counted the same way here),
// so nothing Lua loads is refused for its depth.
constexpr int kDeepest = 200;

enum class HostFunction { Exec, ReadFile, Stat, Env, Probe, Unknown };

HostFunction hostFunction(std::string_view name) {
    if (name == "exec") return HostFunction::Exec;
    if (name == "read_file") return HostFunction::ReadFile;
    if (name == "stat") return HostFunction::Stat;
    if (name == "env") return HostFunction::Env;
    // Fixed probes (uname, nproc, echo) and the profile's own facts: nothing of the script reaches the server.
    for (std::string_view probe : {"os", "cpu_count", "ping", "hostname", "meta"})
        if (name == probe) return HostFunction::Probe;
    return HostFunction::Unknown;
}

// Globals that reach the globals table (and so `ssh` or `collect` by a computed name) or turn text into code;
// those absent from the sandbox count too, so that a script is never judged by what this build happens to lack.
bool opensTheGlobals(std::string_view name) {
    for (std::string_view open : {"_G", "load", "loadstring", "loadfile", "dofile", "require", "debug", "package",
                                  "module", "getfenv", "setfenv", "rawget", "rawset", "rawequal", "rawlen"})
        if (name == open) return true;
    return false;
}

// What a streaming command becomes once the plug-in instance has it: cut at a zero byte, trailing line feeds,
// carriage returns and blanks removed.
std::string streamedCommand(std::string text) {
    if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// What an expression is, as far as the scan needs it.
struct Expr {
    enum class Shape { Other, String, Number, Nil, True, False, Function, Table, Name, Index, Call };
    Shape shape = Shape::Other;
    std::string string;           // a string literal's value
    bool tableMayStream = false;  // a table constructor whose `streaming` field may be true
    bool collectBody = false;     // the function literal that became `collect`
    int local = -1;               // a plain name: the local it denotes, -1 for a global
    std::string name;             // a plain name, or the global a suffixed expression starts from
    int suffixes = 0;
    bool firstIsIndex = false;    // the first suffix indexes (`.k`, `[k]`) rather than calls
    bool firstKeyKnown = false;   // ... with a literal key
    std::string firstKey;

    bool isGlobal(std::string_view global) const { return shape == Shape::Name && local < 0 && name == global; }
    bool onGlobal(std::string_view global) const { return local < 0 && name == global && suffixes > 0; }
};

struct Arguments {
    bool firstIsLiteral = false;
    std::string first;
};

class ScriptScan final {
public:
    ScriptScan(const std::string& source, PluginCallScan& scan) : lexer_(source), scan_(scan) {}

    void run() {
        try {
            advance();
            block();
            expect(K::End);
        } catch (const Unreadable&) {
            scan_.hostComputed = true;
        }
        // The host calls whichever function `collect` holds last; two definitions leave that to the run.
        if (collectDefinitions_ > 1) scan_.hostComputed = true;
        scan_.mayStream = mayStream_;
        if (mayStream_) {
            for (std::string& literal : streamLiterals_)
                if (std::string command = streamedCommand(std::move(literal)); !command.empty())
                    scan_.execCommands.push_back(std::move(command));
            scan_.streamCommand = streamNonLiteral_;
        }
        scan_.execDynamic = scan_.execNonLiteral || scan_.hostComputed || scan_.streamCommand;
        scan_.readDynamic = scan_.readNonLiteral || scan_.hostComputed;
    }

private:
    struct Unreadable {};

    class Depth final {
    public:
        explicit Depth(ScriptScan& scan) : scan_(scan) {
            if (++scan_.depth_ > kDeepest) throw Unreadable{};
        }
        ~Depth() { --scan_.depth_; }
        Depth(const Depth&) = delete;
        Depth& operator=(const Depth&) = delete;

    private:
        ScriptScan& scan_;
    };

    // Tokens.

    void read(LuaToken& token) {
        if (!lexer_.next(token)) throw Unreadable{};
        // `_ENV` as a name, in any role, changes what every global name of its scope means.
        if (token.kind == K::Name && token.text == "_ENV") scan_.hostComputed = true;
    }
    void advance() {
        if (hasAhead_) {
            tok_ = std::move(ahead_);
            hasAhead_ = false;
        } else {
            read(tok_);
        }
    }
    K peek() {
        if (!hasAhead_) {
            read(ahead_);
            hasAhead_ = true;
        }
        return ahead_.kind;
    }
    bool check(K kind) const { return tok_.kind == kind; }
    bool accept(K kind) {
        if (!check(kind)) return false;
        advance();
        return true;
    }
    void expect(K kind) {
        if (!accept(kind)) throw Unreadable{};
    }
    std::string name() {
        if (!check(K::Name)) throw Unreadable{};
        std::string text = std::move(tok_.text);
        advance();
        return text;
    }
    bool blockEnds() const {
        return check(K::Else) || check(K::Elseif) || check(K::EndWord) || check(K::End) || check(K::Until);
    }

    // Names in scope.

    int declare(const std::string& local) {
        const int id = static_cast<int>(hostLocal_.size());
        hostLocal_.push_back(false);
        visible_[local].push_back(id);
        declared_.push_back(local);
        return id;
    }
    size_t openScope() const { return declared_.size(); }
    void closeScope(size_t mark) {
        while (declared_.size() > mark) {
            visible_[declared_.back()].pop_back();
            declared_.pop_back();
        }
    }
    int resolve(const std::string& local) const {
        const auto it = visible_.find(local);
        return it == visible_.end() || it->second.empty() ? -1 : it->second.back();
    }
    bool isHost(const std::string& text, int local) const { return local >= 0 ? hostLocal_[local] : text == "ssh"; }

    // Statements.

    void block() {
        while (!blockEnds()) {
            if (check(K::Return)) {
                returnStatement();
                return;
            }
            statement();
        }
    }
    void scopedBlock() {
        const size_t mark = openScope();
        block();
        closeScope(mark);
    }

    void statement() {
        const Depth depth(*this);
        switch (tok_.kind) {
            case K::Semicolon: advance(); return;
            case K::If:
                do {
                    advance();
                    expression();
                    expect(K::Then);
                    scopedBlock();
                } while (check(K::Elseif));
                if (accept(K::Else)) scopedBlock();
                expect(K::EndWord);
                return;
            case K::While:
                advance();
                expression();
                expect(K::Do);
                scopedBlock();
                expect(K::EndWord);
                return;
            case K::Do:
                advance();
                scopedBlock();
                expect(K::EndWord);
                return;
            case K::For: forStatement(); return;
            case K::Repeat: {
                advance();
                // The condition sees the body's locals.
                const size_t mark = openScope();
                block();
                expect(K::Until);
                expression();
                closeScope(mark);
                return;
            }
            case K::Function: functionStatement(); return;
            case K::Local:
                advance();
                if (accept(K::Function)) {
                    declare(name());
                    functionBody(false, false);
                } else {
                    localStatement();
                }
                return;
            case K::Label:
                advance();
                name();
                expect(K::Label);
                return;
            case K::Break: advance(); return;
            case K::Goto:
                advance();
                name();
                return;
            default: expressionStatement(); return;
        }
    }

    void forStatement() {
        advance();
        std::vector<std::string> names{name()};
        if (accept(K::Assign)) {
            expression();
            expect(K::Comma);
            expression();
            if (accept(K::Comma)) expression();
        } else {
            while (accept(K::Comma)) names.push_back(name());
            expect(K::In);
            expressionList();
        }
        expect(K::Do);
        const size_t mark = openScope();
        for (const std::string& local : names) declare(local);
        block();
        closeScope(mark);
        expect(K::EndWord);
    }

    void localStatement() {
        std::vector<std::string> names;
        do {
            names.push_back(name());
            if (accept(K::Less)) {
                const std::string attribute = name();
                if (attribute != "const" && attribute != "close") throw Unreadable{};
                expect(K::Greater);
            }
        } while (accept(K::Comma));
        // The new locals are not in scope in their own initialisers: `local ssh = ssh` reads the global.
        if (accept(K::Assign)) expressionList();
        for (const std::string& local : names) declare(local);
    }

    void functionStatement() {
        advance();
        const std::string base = name();
        const int local = resolve(base);
        if (local < 0 && opensTheGlobals(base)) scan_.hostComputed = true;
        std::vector<std::string> keys;
        bool method = false;
        while (accept(K::Dot)) keys.push_back(name());
        if (accept(K::Colon)) {
            keys.push_back(name());
            method = true;
        }
        // A function stored into the host table, or in place of it.
        if (isHost(base, local)) scan_.hostComputed = true;
        bool isCollect = false;
        if (local < 0 && base == "collect" && keys.empty()) {
            ++collectDefinitions_;
            isCollect = true;
        }
        if (local < 0 && base == "plugin" && (keys.empty() || (keys.size() == 1 && keys[0] == "streaming")))
            mayStream_ = true;
        functionBody(isCollect, method);
    }

    void returnStatement() {
        advance();
        std::vector<Expr> values;
        if (!blockEnds() && !check(K::Semicolon)) values = expressionList();
        accept(K::Semicolon);
        if (functions_.empty() || !functions_.back()) return;
        // collect()'s result is the command of a streaming plug-in: the last value it returns.
        if (values.size() == 1 && values[0].shape == Expr::Shape::String)
            streamLiterals_.push_back(std::move(values[0].string));
        else if (!values.empty())
            streamNonLiteral_ = true;
    }

    void expressionStatement() {
        Expr first = suffixedExpression();
        if (!check(K::Assign) && !check(K::Comma)) {
            if (first.shape != Expr::Shape::Call) throw Unreadable{};
            valueUse(first);
            return;
        }
        std::vector<Expr> targets;
        targets.push_back(std::move(first));
        while (accept(K::Comma)) targets.push_back(suffixedExpression());
        expect(K::Assign);
        for (const Expr& target : targets)
            if (target.shape != Expr::Shape::Name && target.shape != Expr::Shape::Index) throw Unreadable{};
        const bool single = targets.size() == 1;
        collectNext_ = single && targets[0].isGlobal("collect");
        const std::vector<Expr> values = expressionList();
        collectNext_ = false;
        for (const Expr& target : targets) {
            if (target.isGlobal("collect")) {
                ++collectDefinitions_;
                // Only a function written right here is known; anything else may be a function that passes the
                // table on.
                if (!single || values.empty() || !values[0].collectBody) scan_.hostComputed = true;
            }
            if (target.isGlobal("plugin") && (!single || values.empty() || values[0].shape != Expr::Shape::Table ||
                                              values[0].tableMayStream))
                mayStream_ = true;
            if (target.onGlobal("plugin") && target.suffixes == 1 &&
                (!target.firstKeyKnown || target.firstKey == "streaming"))
                mayStream_ = true;
        }
    }

    // Functions.

    void functionBody(bool isCollect, bool method) {
        const size_t mark = openScope();
        if (method) declare("self");
        expect(K::OpenParen);
        bool first = !method;
        if (!check(K::CloseParen)) {
            for (;;) {
                if (accept(K::Dots)) {
                    // The table would arrive in `...`, where any use of it is out of sight.
                    if (isCollect) scan_.hostComputed = true;
                    break;
                }
                const int id = declare(name());
                if (isCollect && first) hostLocal_[id] = true;
                first = false;
                if (!accept(K::Comma)) break;
            }
        }
        expect(K::CloseParen);
        functions_.push_back(isCollect);
        block();
        expect(K::EndWord);
        functions_.pop_back();
        closeScope(mark);
    }

    // Expressions.

    std::vector<Expr> expressionList() {
        std::vector<Expr> list;
        list.push_back(expression());
        while (accept(K::Comma)) list.push_back(expression());
        return list;
    }

    static bool isBinary(K kind) {
        switch (kind) {
            case K::Plus: case K::Minus: case K::Star: case K::Slash: case K::FloorDivide: case K::Percent:
            case K::Caret: case K::Concat: case K::Equal: case K::NotEqual: case K::Less: case K::LessEqual:
            case K::Greater: case K::GreaterEqual: case K::And: case K::Or: case K::Ampersand: case K::Pipe:
            case K::Tilde: case K::ShiftLeft: case K::ShiftRight:
                return true;
            default: return false;
        }
    }

    // Precedence does not change which operands there are, so the operators are read as a flat sequence.
    Expr expression() {
        const Depth depth(*this);
        Expr e = operand();
        while (isBinary(tok_.kind)) {
            advance();
            operand();
            e = Expr{};
        }
        return e;
    }

    Expr operand() {
        const bool collect = std::exchange(collectNext_, false);
        if (check(K::Not) || check(K::Minus) || check(K::Hash) || check(K::Tilde)) {
            const Depth depth(*this);
            advance();
            operand();
            return Expr{};
        }
        Expr e;
        switch (tok_.kind) {
            case K::String:
                e.shape = Expr::Shape::String;
                e.string = std::move(tok_.text);
                advance();
                return e;
            case K::Number: e.shape = Expr::Shape::Number; advance(); return e;
            case K::Nil: e.shape = Expr::Shape::Nil; advance(); return e;
            case K::True: e.shape = Expr::Shape::True; advance(); return e;
            case K::False: e.shape = Expr::Shape::False; advance(); return e;
            case K::Dots: advance(); return e;
            case K::OpenBrace: return table();
            case K::Function:
                advance();
                functionBody(collect, false);
                e.shape = Expr::Shape::Function;
                e.collectBody = collect;
                return e;
            default: {
                e = suffixedExpression();
                valueUse(e);
                return e;
            }
        }
    }

    Expr table() {
        Expr e;
        e.shape = Expr::Shape::Table;
        expect(K::OpenBrace);
        while (!check(K::CloseBrace)) {
            if (accept(K::OpenBracket)) {
                const Expr key = expression();
                expect(K::CloseBracket);
                expect(K::Assign);
                const Expr value = expression();
                const bool literalKey = key.shape == Expr::Shape::String || key.shape == Expr::Shape::Number ||
                                        key.shape == Expr::Shape::True || key.shape == Expr::Shape::False;
                if (!literalKey || (key.shape == Expr::Shape::String && key.string == "streaming" && !isOff(value)))
                    e.tableMayStream = true;
            } else if (check(K::Name) && peek() == K::Assign) {
                const std::string key = name();
                advance();
                const Expr value = expression();
                if (key == "streaming" && !isOff(value)) e.tableMayStream = true;
            } else {
                expression();
            }
            if (!accept(K::Comma) && !accept(K::Semicolon)) break;
        }
        expect(K::CloseBrace);
        return e;
    }
    static bool isOff(const Expr& value) {
        return value.shape == Expr::Shape::False || value.shape == Expr::Shape::Nil;
    }

    Expr suffixedExpression() {
        Expr e;
        if (check(K::Name)) {
            e.name = name();
            e.local = resolve(e.name);
            e.shape = Expr::Shape::Name;
            if (e.local < 0 && opensTheGlobals(e.name)) scan_.hostComputed = true;
            if (isHost(e.name, e.local)) {
                if (!accept(K::Colon)) {
                    scan_.hostComputed = true;
                } else {
                    hostCall(name());
                    e.shape = Expr::Shape::Call;
                    e.suffixes = 1;
                }
            }
        } else if (accept(K::OpenParen)) {
            expression();
            expect(K::CloseParen);
            e.shape = Expr::Shape::Other;
        } else {
            throw Unreadable{};
        }
        for (;;) {
            bool index = false;
            bool keyKnown = false;
            std::string key;
            switch (tok_.kind) {
                case K::Dot:
                    advance();
                    key = name();
                    index = keyKnown = true;
                    break;
                case K::OpenBracket: {
                    advance();
                    Expr k = expression();
                    expect(K::CloseBracket);
                    index = true;
                    keyKnown = k.shape == Expr::Shape::String;
                    key = std::move(k.string);
                    break;
                }
                case K::Colon:
                    advance();
                    name();
                    arguments();
                    break;
                case K::OpenParen: case K::String: case K::OpenBrace: arguments(); break;
                default: return e;
            }
            if (e.suffixes++ == 0) {
                e.firstIsIndex = index;
                e.firstKeyKnown = keyKnown;
                e.firstKey = std::move(key);
            }
            e.shape = index ? Expr::Shape::Index : Expr::Shape::Call;
        }
    }

    // An expression whose value is used (read, passed, called) rather than assigned to.
    void valueUse(const Expr& e) {
        // The manifest handed to code, or a method called on it, may have its `streaming` set by that code.
        if (e.local < 0 && e.name == "plugin" && (e.suffixes == 0 || !e.firstIsIndex)) mayStream_ = true;
    }

    Arguments arguments() {
        Arguments args;
        if (check(K::String)) {
            args.firstIsLiteral = true;
            args.first = std::move(tok_.text);
            advance();
            return args;
        }
        if (check(K::OpenBrace)) {
            table();
            return args;
        }
        expect(K::OpenParen);
        if (!check(K::CloseParen)) {
            std::vector<Expr> list = expressionList();
            if (list[0].shape == Expr::Shape::String) {
                args.firstIsLiteral = true;
                args.first = std::move(list[0].string);
            }
        }
        expect(K::CloseParen);
        return args;
    }

    void hostCall(const std::string& function) {
        const HostFunction kind = hostFunction(function);
        Arguments args = arguments();
        const auto take = [&](std::vector<std::string>& list, bool& nonLiteral) {
            if (args.firstIsLiteral) list.push_back(std::move(args.first));
            else nonLiteral = true;
        };
        switch (kind) {
            case HostFunction::Exec: take(scan_.execCommands, scan_.execNonLiteral); break;
            case HostFunction::ReadFile: take(scan_.readPaths, scan_.readNonLiteral); break;
            case HostFunction::Stat: take(scan_.statPaths, scan_.readNonLiteral); break;
            case HostFunction::Env: take(scan_.envNames, scan_.readNonLiteral); break;
            case HostFunction::Probe: break;
            // Not a function of the table as the host made it: one the script stored there itself.
            case HostFunction::Unknown: scan_.hostComputed = true; break;
        }
    }

    LuaLexer lexer_;
    PluginCallScan& scan_;
    LuaToken tok_;
    LuaToken ahead_;
    bool hasAhead_ = false;
    int depth_ = 0;

    std::vector<bool> hostLocal_;  // by local id: holds the host table (collect's first parameter)
    std::unordered_map<std::string, std::vector<int>> visible_;  // name -> the locals it may denote, innermost last
    std::vector<std::string> declared_;
    std::vector<bool> functions_;  // the functions being read, innermost last: whether it is collect

    int collectDefinitions_ = 0;
    bool collectNext_ = false;  // the next operand read is the value assigned to the global `collect`
    bool mayStream_ = false;
    std::vector<std::string> streamLiterals_;
    bool streamNonLiteral_ = false;
};

} // namespace

PluginCallScan scanHostCalls(const std::string& source) {
    PluginCallScan scan;
    ScriptScan(source, scan).run();
    return scan;
}

} // namespace ovrin
