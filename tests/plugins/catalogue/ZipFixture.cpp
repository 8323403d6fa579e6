/*
 * Builds zip archives for tests by handing a JSON layout to an embedded Python program, and
 * composes the text of a small plug-in script. The layout and the program are written to a
 * temporary folder, python3 runs on them, and its exit code decides whether the test goes on. The
 * Python side first writes a well-formed archive and then patches the finished bytes, because
 * zipfile itself would write true sizes and intact data.
 */
#include "tests/plugins/catalogue/ZipFixture.h"

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace ovrin::test {
namespace {

// Patching finds a header by its signature and then compares the stored name, since the signature
// may also occur inside data. A local header has the name length at offset 26 and the name at 30;
// the central one has them at 28 and 46. Damage starts after name and extra field: a five-byte
// name without extra field puts it at offset 35.
constexpr const char* kMaker = R"PY(
import json, struct, sys, zipfile
layout = json.load(open(sys.argv[1]))
out = sys.argv[2]
entries = layout.get("entries", [])
with zipfile.ZipFile(out, "w") as z:
    for e in entries:
        info = zipfile.ZipInfo(e["name"])
        info.compress_type = zipfile.ZIP_STORED if e.get("stored") else zipfile.ZIP_DEFLATED
        attr = 0
        if "unix_mode" in e:
            attr |= e["unix_mode"] << 16
            info.create_system = 3
        if e.get("dos_dir"):
            attr |= 0x10
        info.external_attr = attr
        data = b"\0" * e["zeros"] if "zeros" in e else e.get("text", "").encode()
        z.writestr(info, data)
    for i in range(layout.get("many", 0)):
        z.writestr("bulk/f%d" % i, b"x")
blob = bytearray(open(out, "rb").read())
for e in entries:
    name = e["name"].encode()
    if "declare_size" in e:
        pos = 0
        while True:
            pos = blob.find(b"PK\x03\x04", pos)
            if pos < 0: break
            n = struct.unpack_from("<H", blob, pos + 26)[0]
            if bytes(blob[pos + 30:pos + 30 + n]) == name:
                struct.pack_into("<I", blob, pos + 22, e["declare_size"])
            pos += 4
        pos = 0
        while True:
            pos = blob.find(b"PK\x01\x02", pos)
            if pos < 0: break
            n = struct.unpack_from("<H", blob, pos + 28)[0]
            if bytes(blob[pos + 46:pos + 46 + n]) == name:
                struct.pack_into("<I", blob, pos + 24, e["declare_size"])
            pos += 4
    if e.get("corrupt"):
        pos = blob.find(b"PK\x03\x04")
        while pos >= 0:
            n, m = struct.unpack_from("<HH", blob, pos + 26)
            if bytes(blob[pos + 30:pos + 30 + n]) == name:
                start = pos + 30 + n + m
                for i in range(start, start + 8):
                    blob[i] ^= 0x5A
                break
            pos = blob.find(b"PK\x03\x04", pos + 4)
open(out, "wb").write(bytes(blob))
)PY";

} // namespace

void writeZip(const std::filesystem::path& out, const nlohmann::json& layout) {
    TempDir dir("ovrin-zipmaker");
    writeFile(dir / "make.py", kMaker);
    writeFile(dir / "layout.json", layout.dump());
    std::string output;
    const int rc = runCommand({"python3", (dir / "make.py").string(), (dir / "layout.json").string(), out.string()},
                              &output);
    // A fatal assertion leaves just this function, so the caller runs on unless it checks for the
    // failure itself.
    ASSERT_EQ(rc, 0) << output;
}

// Both values are pasted into Lua strings unescaped, so they must hold no quote, backslash or line
// break.
std::string pluginScript(const std::string& id, const std::string& version) {
    return "plugin = { id = \"" + id + "\", name = \"Test " + id + "\", version = \"" + version +
           "\" }\nfunction collect() return ssh:exec(\"uptime\") end\n";
}

} // namespace ovrin::test
