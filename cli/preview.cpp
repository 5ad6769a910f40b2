// lightbar preview CONFIG: paints the first screen of a run (menu 1, item 1
// highlighted) and ends without waiting for a key.
//
//   - with --svg FILE: writes the screen as an SVG picture and draws nothing;
//   - on a terminal (standard output is one, controlling or not): clears the screen and paints it there as a run would,
//     leaving the picture on the screen and the terminal's mode, colours and
//     cursor restored (--in-place paints over the screen without clearing);
//   - otherwise: writes the painted bytes to standard output.
//
// With --background FILE the ANSI art is drawn first, as a run draws it, in
// each of the three.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "terminal/charset.h"
#include "menutools/first_screen.h"
#include "screenmodel/screen_model.h"
#include "menutools/svg.h"
#include "run/background.h"
#include "terminal/outputs.h"
#include "signals/signals.h"
#include "terminal/terminal.h"

namespace lightbar::cli {
namespace {

struct PreviewOptions {
    std::string config;
    std::string svg;
    std::string charset = "raw";
    bool in_place = false;
    std::string background;
};

bool write_file(const std::string& path, const std::string& bytes, std::string& error)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    int saved = errno;
    if (std::fclose(file) != 0 && written) {
        saved = errno;
        written = false;
    }
    if (!written)
        error = std::strerror(saved ? saved : EIO);
    return written;
}

// The --background art, read and checked as a run reads it; false after
// its error.  Bytes 0x80-0x9F go out as they are only in raw: then their
// warning comes first.
bool art_read(const PreviewOptions& options, std::string& art)
{
    art.clear();
    if (options.background.empty())
        return true;
    run::BackgroundArt read = run::background_art(options.background);
    if (!read.error.empty()) {
        complain(options.background, read.error);
        return false;
    }
    if (!read.warning.empty() && options.charset == "raw")
        complain(options.background, "warning: " + read.warning);
    art = std::move(read.art);
    return true;
}

int preview_svg(const PreviewOptions& options, terminal::Charset charset)
{
    std::string clash = output_clash({{"the configuration", options.config}, {"--background", options.background}},
                                     {{"--svg", options.svg}});
    if (!clash.empty()) {
        complain(clash);
        return EXIT_USAGE;
    }
    std::string art;
    if (!art_read(options, art))
        return EXIT_USAGE;
    menutools::FirstScreen screen;
    std::string error;
    if (!menutools::paint_first_screen(options.config, screen, error)) {
        complain(options.config, error);
        return EXIT_USAGE;
    }
    screenmodel::ScreenModel model;
    model.feed(terminal::translate(art, charset));
    model.feed(terminal::translate(screen.bytes, charset));
    std::string name = options.config.substr(options.config.find_last_of('/') + 1);
    if (!write_file(options.svg, menutools::render_svg(model, "lightbar preview of " + name), error)) {
        complain(options.svg, error);
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

int preview_to_stdout(const PreviewOptions& options, terminal::Charset charset)
{
    signals::ignore_broken_pipe();
    terminal::FdOutput output;
    output.add(STDOUT_FILENO);
    terminal::CharsetOutput translated(output, charset);
    std::string art;
    if (!art_read(options, art))
        return EXIT_USAGE;
    menutools::FirstScreen screen;
    std::string error;
    auto draw_art = [&](std::string&) {
        translated.write(art);
        return true;
    };
    if (!menutools::paint_first_screen(options.config, translated, screen, error, draw_art)) {
        complain(options.config, error);
        return EXIT_USAGE;
    }
    output.flush();
    if (int failed = output.error(STDOUT_FILENO)) {
        complain("standard output", std::strerror(failed));
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

// The row below the 25 rows of the menu screen, or the terminal's last row.
int row_below_picture(int fd)
{
    struct winsize size {};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0)
        return size.ws_row > screenmodel::SCREEN_ROWS ? screenmodel::SCREEN_ROWS + 1 : size.ws_row;
    return screenmodel::SCREEN_ROWS;
}

int preview_on_terminal(const PreviewOptions& options, terminal::Charset charset)
{
    terminal::Terminal terminal;
    terminal::FdOutput output;
    terminal::CharsetOutput translated(output, charset);
    std::string art;
    if (!art_read(options, art))
        return EXIT_USAGE;
    bool terminal_failed = false;
    // The terminal is prepared only once the file has been read, so that an
    // unreadable file leaves the screen untouched.
    auto prepare = [&](std::string& error) {
        terminal::TerminalOptions terminal_options;
        terminal_options.alternate_screen = false;  // the picture stays after the preview
        if (!terminal.open_on(STDOUT_FILENO, "standard output", error) || !terminal.enter(terminal_options, error)) {
            terminal_failed = true;
            return false;
        }
        output.add(terminal.fd());
        if (!options.in_place)
            output.write(terminal::CLEAR_SCREEN);  // the blank screen a run starts on
        translated.write(art);
        return true;
    };
    menutools::FirstScreen screen;
    std::string error;
    if (!menutools::paint_first_screen(options.config, translated, screen, error, prepare)) {
        if (terminal_failed) {
            complain(error);
            return EXIT_FAILURE;
        }
        complain(options.config, error);
        return EXIT_USAGE;
    }
    output.flush();
    terminal.restore();
    if (!options.in_place) {
        // Restoring put the cursor back where it was before the screen was
        // cleared; the shell's prompt belongs below the picture instead.
        char below[32];
        int length = std::snprintf(below, sizeof below, "\x1b[%d;1H", row_below_picture(terminal.fd()));
        output.write(std::string_view(below, static_cast<size_t>(length)));
        output.flush();
    }
    if (int signo = signals::caught())
        signals::die_of(signo);
    return EXIT_SUCCESS;
}

int preview(const PreviewOptions& options)
{
    terminal::Charset charset = *terminal::charset_named(options.charset);
    if (!options.svg.empty())
        return preview_svg(options, charset);
    if (!::isatty(STDOUT_FILENO))
        return preview_to_stdout(options, charset);
    return preview_on_terminal(options, charset);
}

}  // namespace

Action add_preview_command(Command& command)
{
    auto options = std::make_shared<PreviewOptions>();
    command.footer(
        "On a terminal the screen is cleared and painted as a run paints it; when\n"
        "standard output is not a terminal the painted bytes are written to it.\n"
        "Exit status: 0 painted, 1 the picture or the terminal could not be written,\n"
        "2 usage error, unreadable CONFIG or refused --background art.");
    command.argument("CONFIG", options->config, "Menu configuration file");
    command.option("--svg", options->svg, "Write the screen as an SVG picture to FILE and paint nothing", "FILE");
    command.choice("--charset", options->charset,
                   "Character set of the menu texts: raw (bytes as they are, the default) or cp437", "NAME",
                   {"raw", "cp437"});
    command.flag("--in-place", options->in_place, "Paint over the current screen instead of clearing it first");
    command.option("--background", options->background, "Draw the ANSI art FILE behind the menu first", "FILE");
    return [options] { return preview(*options); };
}

}  // namespace lightbar::cli
