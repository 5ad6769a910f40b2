// How a command registers its options: through this small interface, so
// that the command-line parser's library is included by one translation
// unit only (main.cpp), which implements it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lightbar::cli {

class Command {
public:
    virtual ~Command() = default;

    // The text after the options in --help.
    virtual void footer(const std::string& text) = 0;
    // A required argument.
    virtual void argument(const std::string& name, std::string& value, const std::string& help) = 0;
    virtual void flag(const std::string& name, bool& value, const std::string& help) = 0;
    // An option with a value; `type` is its name in the help (FILE).
    virtual void option(const std::string& name, std::string& value, const std::string& help,
                        const std::string& type) = 0;
    virtual void option(const std::string& name, double& value, const std::string& help, const std::string& type) = 0;
    virtual void option(const std::string& name, std::optional<double>& value, const std::string& help,
                        const std::string& type) = 0;
    virtual void option(const std::string& name, unsigned& value, const std::string& help,
                        const std::string& type) = 0;
    // An option that may be given more than once, each value kept in order.
    virtual void option(const std::string& name, std::vector<std::string>& values, const std::string& help,
                        const std::string& type) = 0;
    // An option whose value is one of `choices`.
    virtual void choice(const std::string& name, std::string& value, const std::string& help, const std::string& type,
                        const std::vector<std::string>& choices) = 0;
    // An option whose value names a file that exists.
    virtual void existing_file(const std::string& name, std::string& value, const std::string& help,
                               const std::string& type) = 0;
    // Arguments the options leave are kept in order (see remaining() and
    // operands()); `usage` is how the help's usage line names them.
    virtual void keep_extras(const std::string& usage) = 0;

    // After parsing: whether the option `name` was given.
    virtual bool given(const std::string& name) const = 0;
    // After parsing: the arguments the options left before a "--", in order.
    virtual std::vector<std::string> remaining() const = 0;
    // After parsing: the arguments after the first "--" that is no option's
    // value, whatever they look like.
    virtual std::vector<std::string> operands() const = 0;
};

}  // namespace lightbar::cli
