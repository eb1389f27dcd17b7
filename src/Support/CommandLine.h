#pragma once
// A program's own command-line options and the ones Qt takes for itself, so that
// a program can answer --help, or an option it does not know, with its usage text
// before it has started anything.

#include <optional>

#include <QString>
#include <QStringList>

namespace melko {

struct CommandLineOptions {
    QStringList flags;      // options that stand alone
    QStringList withValue;  // options whose next argument is their value, whatever it reads
};

struct CommandLineCheck {
    enum class Outcome { run, help, unknownOption };
    Outcome outcome = Outcome::run;
    QString option;  // the first unknown option
};

// Where the options end: the index of the first "--" that is not an option's value,
// else the number of arguments. What follows that "--" is the program's to read,
// however it is spelled ("Melko -- -x.als" opens a file named "-x.als").
qsizetype endOfOptions(const QStringList& arguments, const CommandLineOptions& options);

// Looks at the arguments after the program's path, up to the end of the options.
// "--help" or "-h" anywhere there (not as an option's value) asks for the usage
// text. Else an argument that starts with "-" and is neither one of `options` nor
// one of Qt's own (-platform, -display, -style=..., also spelled with two dashes)
// is unknown. Other arguments (paths) are the program's to read.
CommandLineCheck checkCommandLine(const QStringList& arguments, const CommandLineOptions& options);

// The arguments after the program's path that are neither an option nor an
// option's value (own or Qt's), up to the end of the options, then every one after
// the "--" that ends them: what the program is given to work on.
QStringList operandsOf(const QStringList& arguments, const CommandLineOptions& options);

// Answers what the check found: the usage text on standard output for help (status
// 0), or "<program>: unknown option "<option>"" and the usage text on standard
// error (status 2). None when the program should run.
std::optional<int> answerCommandLine(const QStringList& arguments, const CommandLineOptions& options,
                                     const char* program, const QString& usage);

}  // namespace melko
