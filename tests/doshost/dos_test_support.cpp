/*
 * Gives the DOS host tests their shared fixtures, runners and file helpers. A menu configuration
 * and its keys go through run_native, which runs the plugin inside the test process, or
 * run_binary, which runs the program through a shell; both hand back the screen bytes. Batch lines
 * from record_errorlevel leave a trace in a DOS directory that recorded_errorlevel decodes
 * afterwards.
 */
#include "tests/doshost/dos_test_support.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <fstream>
#include <sstream>

#include "platform/host_services.h"
#include "tests/support/files.h"
#include "platform/linked_plugin.h"

namespace lightbar::dostest {

namespace fs = std::filesystem;

const std::string two_menus =
    "foretag=15\nbacktag=1\nforeuntag=7\nbackuntag=0\nmenus=2\n"
    "menux1=3\nmenuy1=2\nmenu1items=3\n"
    "menu1_A=Open\nkey1_A=o\nmenu1_B=Go somewhere\nkey1_B=G\nmenu1_C=Quit\nkey1_C=q\n"
    "menux2=30\nmenuy2=4\nmenu2items=2\n"
    "menu2_A=Undo\nkey2_A=u\nmenu2_B=Redo\nkey2_B=r\n";

// Resets colours, cursor keys and keypad, then clears, homes and hides the cursor. The closing
// frame shows it again and moves to row 25, so on a 25-row screen its line feed scrolls.
const std::string caller_frame_open = "\x1b[0m\x1b[?1l\x1b>\x1b[2J\x1b[H\x1b[?25l";
const std::string caller_frame_close = "\x1b[0m\x1b[?25h\x1b[25;1H\r\n";

// Menus start 9 columns apart, at 1, 10 and so on to 73, which leaves room for five-character
// items such as "It 9W".
std::string full_grid()
{
    std::string text = "foretag=15\nbacktag=1\nforeuntag=7\nbackuntag=0\nmenus=9\n";
    for (int m = 1; m <= 9; ++m) {
        std::string d = std::to_string(m);
        text += "menux" + d + "=" + std::to_string(9 * (m - 1) + 1) + "\nmenuy" + d + "=2\nmenu" + d + "items=23\n";
        for (int j = 1; j <= 23; ++j) {
            std::string letter(1, static_cast<char>('A' + j - 1));
            text += "menu" + d + "_" + letter + "=It " + d + letter + "\nkey" + d + "_" + letter + "=" +
                    static_cast<char>('a' + j - 1) + "\n";
        }
    }
    return text;
}

// A low byte of 0 or E0h marks an extended key, so 4800h and 48E0h both become {0, 4800h}. Other
// keys keep only their character: 1C0Dh becomes {0Dh, 0}.
std::vector<ScriptStep> console_steps(const std::vector<uint16_t>& keystrokes)
{
    std::vector<ScriptStep> steps;
    for (uint16_t k : keystrokes) {
        uint8_t character = k & 0xFF, scan = k >> 8;
        if (character == 0 || character == 0xE0)
            steps.push_back({0, static_cast<uint16_t>(scan << 8)});
        else
            steps.push_back({character, 0});
    }
    return steps;
}

namespace {

class CapturedOutput : public Output {
public:
    void write(std::string_view bytes) override { bytes_.append(bytes); }
    std::string bytes_;
};

}  // namespace

NativeRun run_native(const fs::path& config, std::vector<ScriptStep> steps)
{
    reset_plugin_state();  // a freshly loaded image, as in DOS
    CapturedOutput output;
    ScriptedKeys keys(std::move(steps), 2000);
    HostServices host(output, keys);
    std::string program = "LIGHTBAR.EXE", name = config.string();
    char* argv[] = {program.data(), name.data(), nullptr};
    NativeRun run;
    run.end = run_plugin(host, 2, argv);
    run.screen = output.bytes_;
    run.keys = host.keyboard().keys();
    return run;
}

// The paths stand in single quotes in the shell command, so they must contain none. A status of -1
// means the program did not exit normally.
BinaryRun run_binary(const fs::path& config, const fs::path& keys, const fs::path& stem)
{
    fs::path screen = stem.string() + ".native-screen", out = stem.string() + ".native-stdout";
    std::string command = "'" LIGHTBAR_BINARY "' run '" + config.string() + "' --screen '" + screen.string() +
                          "' < '" + keys.string() + "' > '" + out.string() + "' 2>/dev/null";
    BinaryRun run;
    int status = std::system(command.c_str());
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.screen = read_file(screen);
    run.stdout_bytes = read_file(out);
    return run;
}

std::string hex_words(const std::vector<uint16_t>& keys)
{
    std::string out;
    char word[8];
    for (uint16_t k : keys) {
        std::snprintf(word, sizeof word, " %04X", k);
        out += word;
    }
    return out.empty() ? " none" : out;
}

// IF ERRORLEVEL n holds for every code of n or more, so exit code 3 writes L0 to L3 and the last
// line is the answer. Codes above 9 read as 9.
std::string record_errorlevel(const std::string& name)
{
    std::string lines;
    for (int level = 0; level <= 9; ++level)
        lines += "IF ERRORLEVEL " + std::to_string(level) + " ECHO L" + std::to_string(level) + ">>" + name + ".LEV\n";
    return lines;
}

// A missing or empty record gives -1, since read_file returns an empty string for a file it cannot
// open.
int recorded_errorlevel(const fs::path& dir, const std::string& name)
{
    std::string levels = read_file(dir / (name + ".LEV"));
    size_t last = levels.rfind('L');
    if (last == std::string::npos || last + 1 >= levels.size())
        return -1;
    return levels[last + 1] - '0';
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Expects bare line feeds: a CR LF already in the text would gain a second CR.
std::string dos_lines(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

ScratchDir::ScratchDir(const std::string& stem)
{
    std::string pattern = lightbar::testing::temporary_directory() + "/" + stem + "-XXXXXX";
    // mkdtemp fills in the X's in place; on failure path_ stays empty, which callers must check.
    if (mkdtemp(pattern.data()))
        path_ = pattern;
}

ScratchDir::~ScratchDir()
{
    if (path_.empty())
        return;
    if (std::getenv("LBHOST_KEEP")) {
        std::cout << "kept " << path_.string() << "\n";
        return;
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// The result serves as the test program's exit code: 1 fails when CI is exactly "true", otherwise
// 77, the customary code for a skipped test.
int dosbox_unavailable(const std::string& why)
{
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") {
        std::cerr << "FAILED: DOSBox is needed under CI: " << why << "\n";
        return 1;
    }
    std::cerr << "SKIPPED: " << why << "\n";
    return 77;
}

}  // namespace lightbar::dostest
