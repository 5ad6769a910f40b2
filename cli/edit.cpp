// lightbar edit CONFIG: a full-screen editor of the menus of CONFIG, over
// the --background art, showing what callers get.  Scripted with --keys
// (or when standard input is not a terminal), as a run is.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "edit/edit_session.h"
#include "edit/editor.h"
#include "edit/save_file.h"
#include "menutools/svg.h"
#include "screenmodel/screen_model.h"
#include "run/background.h"
#include "run/script_run.h"
#include "terminal/charset.h"
#include "terminal/outputs.h"

namespace lightbar::cli {
namespace {

// The values of one command line, filled in by the parser and then only read by edit(). An empty
// string means the option was not given, which is how edit() tells whether to script the keys,
// copy the screen or write a picture.
struct EditOptions {
    std::string config;
    std::string background;
    std::string charset = "raw";
    std::string keys;
    std::string screen;
    std::string svg;
};

int edit(const EditOptions& options)
{
    // Checked before anything is opened, while an output naming an input can still be refused.
    // Keys of "-" are standard input and no file, so they are passed as "".
    std::string clash = output_clash({{"the configuration", options.config}, {"--background", options.background},
                                      {"--keys", options.keys == "-" ? "" : options.keys}},
                                     {{"--screen", options.screen}, {"--svg", options.svg}});
    if (!clash.empty()) {
        complain(clash);
        return EXIT_USAGE;
    }
    edit::EditorSetup setup;
    setup.path = options.config;
    // Dereferenced without a test, because the parser lets through only the names listed for
    // --charset below; a name added there must be known to charset_named too.
    setup.charset = *terminal::charset_named(options.charset);
    std::string error;
    if (!edit::read_whole(options.config, setup.text, error)) {
        complain(options.config, error);
        return EXIT_USAGE;
    }
    if (!run::background_read(options.background, setup.art))
        return EXIT_USAGE;

    edit::SessionSetup session;
    session.complain = [](const std::string& line) { complain(line); };
    // These own the descriptors that the session holds as plain numbers, so they must stay in
    // scope until run_session has returned.
    terminal::OwnedFd keys_file, screen_file;
    if (!options.keys.empty() || !::isatty(STDIN_FILENO)) {
        run::ScriptOptions script;
        script.keys = options.keys;
        session.keys_fd = run::scripted_keys_fd(script, keys_file);
        if (session.keys_fd < 0)
            return EXIT_USAGE;
    }
    // Opened only once the configuration, the art and the keys have been accepted, so a usage
    // error leaves this file untouched.
    if (!options.screen.empty()) {
        if (!terminal::open_output_file(options.screen, screen_file, error)) {
            complain(options.screen, error);
            return EXIT_FAILED;
        }
        session.screen_fd = screen_file.fd;
    }
    screenmodel::ScreenModel picture;
    if (!options.svg.empty())
        session.picture = &picture;
    // With no '/' the search gives npos, and npos + 1 wraps to 0, keeping the whole name;
    // "menus/main.cfg" gives "main.cfg".
    std::string name = options.config.substr(options.config.find_last_of('/') + 1);
    edit::Editor editor(std::move(setup));
    int status = edit::run_session(editor, session);
    // The picture is written whatever status the session ended with, and a failure to write it
    // replaces that status.
    if (!options.svg.empty() && !edit::write_atomically(options.svg, menutools::render_svg(picture, "lightbar edit of " + name), error)) {
        complain(options.svg, error);
        return EXIT_FAILED;
    }
    return status;
}

}  // namespace

Action add_edit_command(Command& command)
{
    // Shared, since the parser keeps references to these strings and fills them after this
    // function has returned; the action's copy of the pointer keeps them alive until it runs.
    auto options = std::make_shared<EditOptions>();
    command.footer(
        "Keys: arrows and Tab select, Shift+arrows move the menu, Enter edits the text,\n"
        "k sets the hotkey, + - items, N X menus, f F b B g G h H colours, u r undo and\n"
        "redo, Ctrl+S saves, q quits, ? lists the keys.  CONFIG need not exist yet.\n"
        "Exit status: 0 quit with q, 1 the terminal could not be set up or a save\n"
        "failed, 2 usage error or unreadable CONFIG, 3 the keys ended before q,\n"
        "128+N ended by signal N (the file as it was last saved).");
    command.argument("CONFIG", options->config, "Menu configuration file (made when it does not exist)");
    command.option("--background", options->background, "Draw the ANSI art FILE behind the menus", "FILE");
    command.choice("--charset", options->charset,
                   "Character set of the menu texts and the art: raw (the default) or cp437", "NAME",
                   {"raw", "cp437"});
    command.option("--keys", options->keys,
                   "Read the keys from FILE (- for standard input), with no terminal: a scripted edit", "FILE");
    command.option("--screen", options->screen, "Write every byte the editor draws to FILE as well", "FILE");
    command.option("--svg", options->svg, "At the end, write the last screen drawn as an SVG picture to FILE", "FILE");
    return [options] { return edit(*options); };
}

}  // namespace lightbar::cli
