// What the DOSBox tests and the caller benchmark share: the menus they run,
// the native host's run of the same keys for comparison, `lightbar run`,
// the batch lines that record an errorlevel, and DOS text files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/run_end.h"
#include "platform/scripted_keys.h"

namespace lightbar::dostest {

// Two menus: Open, Go somewhere (hotkey G), Quit at column 3 from row 2;
// Undo, Redo at column 30 from row 4.
extern const std::string two_menus;
// What LBHOST sends a caller before the first paint (attributes reset,
// normal cursor-key and keypad modes, cleared, the cursor home and
// hidden), and on the way out with the caller still on (attributes reset,
// the cursor shown on a line of its own below the screen's last row).
extern const std::string caller_frame_open, caller_frame_close;
// The largest configuration the plug-in reads: 9 menus of 23 items, item J
// of menu M reading "It MJ" with the hotkey j (lower case).
std::string full_grid();

// Keystrokes as the BIOS keyboard holds them (scan code x 256 +
// character) as the native host's steps: an extended key (character 0 or
// E0h) goes to the console handler, a plain one is a character.
std::vector<ScriptStep> console_steps(const std::vector<uint16_t>& keystrokes);

struct NativeRun {
    std::string screen;
    std::vector<uint16_t> keys;
    RunEnd end;
};

// The plug-in linked into this program, freshly loaded, run on `config`
// with `steps` and then 2000 empty polls before a hang-up.  The plug-in has
// one set of static state: one run at a time.
NativeRun run_native(const std::filesystem::path& config, std::vector<ScriptStep> steps);

struct BinaryRun {
    int status = -1;
    std::string screen, stdout_bytes;
};

// `lightbar run CONFIG --screen STEM.native-screen < KEYS > STEM.native-stdout`.
BinaryRun run_binary(const std::filesystem::path& config, const std::filesystem::path& keys,
                     const std::filesystem::path& stem);

// " 0047 001B", or " none": keystrokes as LBHOST reports them.
std::string hex_words(const std::vector<uint16_t>& keys);

// Batch lines that leave the errorlevel of the last program in NAME.LEV:
// IF ERRORLEVEL n is true for every level >= n, so the last line written
// names the level itself.  Appended (>>), because DOSBox's shell opens a
// line's redirection even when its IF is false, and ">" would empty the file.
std::string record_errorlevel(const std::string& name);
// What those lines left in DIR/NAME.LEV, or -1.
int recorded_errorlevel(const std::filesystem::path& dir, const std::string& name);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string dos_lines(const std::string& text);  // LF -> CR LF

// A directory for a test's scratch, STEM-XXXXXX under $TMPDIR (else
// /tmp), removed with all it holds when the object goes, pass or fail;
// kept, with its path on standard output, when LBHOST_KEEP is set in the
// environment.  path() is empty when it could not be made.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& stem);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The exit status of a DOSBox test program that could not start DOSBox,
// with one plain line on standard error saying why: 77, a skip, except
// under CI (CI=true), where DOSBox is installed by tools/setup.sh and its
// absence is a failure, 1.
int dosbox_unavailable(const std::string& why);

}  // namespace lightbar::dostest
