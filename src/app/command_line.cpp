/*
 * Turns the arguments of a run into one Request, and turns what the run finds and does into exit
 * codes, prompt text and JSON lines. Parsing comes first and ends in a mode with checked options
 * or in a usage error. The caller then picks a target from the found ports and passes devices,
 * steps and statuses to the builders in the rest of the code. The functions return their results
 * and print nothing themselves, and they keep no state between calls beyond constant tables. JSON
 * events share one envelope, and the text for people shares one naming of ports and bootloaders,
 * so a change in those helpers shows in many outputs.
 */
#include "app/command_line.h"

#include "app/launch.h"

#include "core/device_identity.h"
#include "core/error_catalogue.h"
#include "core/printable.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

namespace orvel::cli {

// The executable says a module cannot be loaded with the code of any other failure.
static_assert(launch::kOtherFailure == otherFailure);

namespace {
// The bytes as the executable's plain rules read them; views into raw, which outlives them.
std::vector<std::string_view> viewsOf(const QList<QByteArray>& raw) {
    std::vector<std::string_view> views;
    for (const QByteArray& bytes : raw)
        views.emplace_back(bytes.constData(), size_t(bytes.size()));
    return views;
}

// Starts from a fresh Request, so that no option read before the mistake reaches the caller along
// with the error.
Request usageError(QString error) {
    Request request;
    request.mode = Mode::usageError;
    request.error = std::move(error);
    return request;
}

// Used both to show a port and to match the path given with --port in chooseTarget, so that a path
// copied from a listing finds its port again.
QString shownPath(const PortHandle& port) {
    return printableName(port.name());
}

// A step of an error page as a prompt says it: the window's buttons become what to type.
QString atThePrompt(QString step) {
    // The left side has to match the error page's wording letter for letter, because the
    // replacement is case-sensitive. A step whose wording changes there passes through here
    // unchanged and would tell a prompt user to press a button.
    static const QList<std::pair<QString, QString>> wording{
        {QStringLiteral("press \"Try again\""), QStringLiteral("run the command again")},
        {QStringLiteral("press Refresh."), QStringLiteral("run the command again.")},
        {QStringLiteral("click the following link to download the package."),
         QStringLiteral("download the package from this link:")},
        {QStringLiteral("Return here when you're done!"),
         QStringLiteral("Then run the command again.")},
    };
    // The pairs are applied one after another to the whole step, so a step that holds two of the
    // phrases gets both replaced.
    for (const auto& [window, prompt] : wording)
        step.replace(window, prompt);
    return step;
}

// Lower-case hexadecimal, padded with zeros to four digits, so that 0x483 is shown as "0483" and
// not as "483".
QString usbIds(uint16_t vendor, uint16_t product) {
    return QStringLiteral("%1:%2")
        .arg(vendor, 4, 16, QLatin1Char('0'))
        .arg(product, 4, 16, QLatin1Char('0'));
}

// Every bootloader ID the Orvel may show ("0483:df11").
QString bootloaderIds() {
    QStringList ids;
    for (const identity::UsbId& id : identity::bootloaders)
        ids.append(usbIds(id.vendor, id.product));
    return ids.join(QStringLiteral(", "));
}

// Worded to follow "Orvel" or "An Orvel is" in the middle of a sentence. The listing, the question
// and the hint about a missing port all insert it, so a new wording has to fit each of them.
QString bootloaderName() {
    return QStringLiteral("in its bootloader (USB %1)").arg(bootloaderIds());
}

// Indented by two spaces to stand under a heading. The rest of a line is the same as in the plain
// listing.
QStringList portLines(const QList<PortHandlePtr>& ports) {
    QStringList lines;
    for (const PortHandlePtr& port : ports)
        lines.append(QStringLiteral("  ") + portLine(*port));
    return lines;
}
} // namespace

// Encodes the text and hands it to the overload for bytes, so that both forms follow the same
// rules. A character the system's encoding lacks is lost on the way, which matters for the file
// name of --firmware.
Request parseArguments(const QStringList& arguments) {
    QList<QByteArray> raw;
    for (const QString& argument : arguments)
        raw.append(argument.toLocal8Bit());
    return parseArguments(raw);
}

// Expects the arguments without the program's name. It works in three steps: read each argument,
// settle the mode, then refuse options that do not go together. The first mistake found is the one
// reported.
Request parseArguments(const QList<QByteArray>& raw) {
    // The executable chose the window's module by the same rule, before any of this was loaded.
    if (launch::onlyQtWindowOptions(viewsOf(raw)))
        return {};
    // Read as text; only --firmware's value keeps its bytes, so that a file name that is not
    // valid in the system's encoding still names the file.
    QStringList arguments;
    // One text for each byte string, in the same order: below, index i has to name the same
    // argument in both lists.
    for (const QByteArray& bytes : raw)
        arguments.append(QString::fromLocal8Bit(bytes));
    // Collected rather than settled at once, because --help and --version win wherever they stand:
    // "--update --help" gives the help. An argument that the loop refuses still ends the parsing
    // before the modes are compared.
    QList<Mode> modes;
    Request request;
    // These remember that an option was given at all, which the checks after the loop need. For
    // --firmware and --jobs the flag also makes a second use an error.
    bool portGiven = false, firmwareGiven = false, jobsGiven = false;
    // The index also moves inside the loop: value() steps over the argument it takes as an
    // option's value.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // --port PATH and --port=PATH alike.
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        // "--port=/dev/x" gives the name "--port", while "--port" alone stays as it is. Code below
        // tells the two forms apart by whether name and argument differ. An argument with a single
        // dash is not split at its equals sign.
        const QString name = argument.startsWith(QLatin1String("--")) && equals > 0
                                 ? argument.left(equals)
                                 : argument;
        // The value's bytes, or none when it is given twice.
        const auto value = [&](bool& given) -> std::optional<QByteArray> {
            // No value at all means a repeated option, while an empty value means a missing one.
            // The callers report the two differently.
            if (given)
                return std::nullopt;
            given = true;
            // The equals sign is looked for again in the bytes, because its place in the decoded
            // text can differ: a letter may take two bytes. Only the first one splits, so
            // "--firmware=a=b.bin" names the file "a=b.bin".
            if (equals > 0 && name != argument)
                return raw[i].mid(raw[i].indexOf('=') + 1);
            // The next argument is taken as it stands, even when it begins with a dash;
            // "--firmware -" depends on that. Moving i here keeps the loop from reading the value
            // as an option of its own.
            if (i + 1 < arguments.size())
                return raw[++i];
            // Nothing follows the option. The empty value is refused by the callers: --port and
            // --firmware test for it, and for --jobs it is not a number.
            return QByteArray();
        };
        // The chain below compares the name without its value, so "--yes=no" would count as --yes
        // if it were not refused first. A new option without a value has to be added here as well
        // as to the chain. "-h" needs no entry, since "-h=1" is not split and ends as an unknown
        // option.
        static const QSet<QString> flags{QStringLiteral("--list"),
                                         QStringLiteral("--update"),
                                         QStringLiteral("--version"),
                                         QStringLiteral("--help"),
                                         QStringLiteral("--yes"),
                                         QStringLiteral("--verbose"),
                                         QStringLiteral("--json"),
                                         QStringLiteral("--watch"),
                                         QStringLiteral("--all"),
                                         QStringLiteral("--include-bootloaders"),
                                         QStringLiteral("--require-restart"),
                                         QStringLiteral("--no-wait")};
        if (name != argument && flags.contains(name))
            return usageError(QStringLiteral("%1 takes no value").arg(name));
        if (name == QLatin1String("--list"))
            modes.append(Mode::list);
        else if (name == QLatin1String("--update"))
            modes.append(Mode::update);
        else if (name == QLatin1String("--version"))
            modes.append(Mode::version);
        else if (name == QLatin1String("--help") || name == QLatin1String("-h"))
            modes.append(Mode::help);
        else if (name == QLatin1String("--yes"))
            request.yes = true;
        else if (name == QLatin1String("--verbose"))
            request.verbose = true;
        else if (name == QLatin1String("--json"))
            request.json = true;
        else if (name == QLatin1String("--watch"))
            request.watch = true;
        else if (name == QLatin1String("--all"))
            request.all = true;
        else if (name == QLatin1String("--include-bootloaders"))
            request.includeBootloaders = true;
        else if (name == QLatin1String("--require-restart"))
            request.requireRestart = true;
        else if (name == QLatin1String("--no-wait"))
            request.noWait = true;
        else if (name == QLatin1String("--jobs")) {
            const std::optional<QString> given = value(jobsGiven);
            if (!given)
                return usageError(QStringLiteral("--jobs is given twice"));
            bool number = false;
            // toInt clears the flag for an empty value, for words and for a number too large for
            // an int; zero and negative numbers are caught by the range test. So "--jobs 0" and
            // "--jobs many" get the same message.
            request.jobs = given->toInt(&number);
            if (!number || request.jobs < 1)
                return usageError(QStringLiteral("--jobs needs a number of 1 or more"));
        } else if (name == QLatin1String("--port") || name == QLatin1String("--firmware")) {
            const bool port = name == QLatin1String("--port");
            // --port may be repeated: each names one more device.
            bool portOnceMore = false;
            const std::optional<QByteArray> given = value(port ? portOnceMore : firmwareGiven);
            // Recorded apart from the flag given to value(), which is new for each --port and so
            // could not tell the later checks that one was seen.
            portGiven = portGiven || port;
            if (!given)
                return usageError(QStringLiteral("%1 is given twice").arg(name));
            // "--port" as the last argument, "--port=" and an empty argument after "--port" all
            // end here.
            if (given->isEmpty())
                return usageError(QStringLiteral("%1 needs %2")
                                      .arg(name, port ? QStringLiteral("a serial port's path")
                                                      : QStringLiteral("a file")));
            if (port) {
                request.ports.append(QString::fromLocal8Bit(*given));
                // The path just added counts itself once, so a count of 2 means it was there
                // before. The comparison is of the text alone: a link and the port it leads to are
                // different entries here.
                if (request.ports.count(request.ports.last()) > 1)
                    return usageError(QStringLiteral("--port %1 is given twice")
                                          .arg(printable(request.ports.last())));
                // Repeats the first of the ports on its own, beside the full list; later ones do
                // not change it.
                request.port = request.ports.first();
            } else
                request.firmware = *given;
        } else if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1)
            return usageError(QStringLiteral("unknown option %1").arg(printable(argument)));
        else
            return usageError(
                QStringLiteral("unexpected argument \"%1\"").arg(printable(argument)));
    }
    // --help answers whatever else was asked; --version next.
    if (modes.contains(Mode::help))
        request.mode = Mode::help;
    else if (modes.contains(Mode::version))
        request.mode = Mode::version;
    else if (modes.size() > 1)
        return usageError(QStringLiteral("give either --list or --update, not both"));
    else if (modes.isEmpty())
        return usageError(QStringLiteral("give --list, --update, --version or --help"));
    else
        request.mode = modes.first();
    // The help and the version skip these checks, so "--version --yes" still prints the version.
    // The order of the checks decides which message a command with several mistakes gets.
    if (request.mode == Mode::list || request.mode == Mode::update) {
        if (request.mode != Mode::update && (portGiven || firmwareGiven || request.yes))
            return usageError(QStringLiteral("--port, --firmware and --yes go with --update"));
        // This refuses --watch for an update, so the check of --json against --watch further down
        // can only meet a listing.
        if (request.mode != Mode::list && request.watch)
            return usageError(QStringLiteral("--watch goes with --list"));
        // jobsGiven is tested rather than the number, so that a --jobs that repeats the default is
        // refused as well.
        if (request.mode != Mode::update &&
            (request.all || jobsGiven || request.includeBootloaders))
            return usageError(
                QStringLiteral("--all, --jobs and --include-bootloaders go with --update"));
        if (request.mode != Mode::update && (request.requireRestart || request.noWait))
            return usageError(QStringLiteral("--require-restart and --no-wait go with --update"));
        // Without the look nothing can show the restart that is required.
        if (request.requireRestart && request.noWait)
            return usageError(QStringLiteral(
                "--require-restart needs the look for the restart: give it without --no-wait"));
        // With a listing this option has been refused above, so what is left here is an update
        // without --all.
        if (!request.all && request.includeBootloaders)
            return usageError(QStringLiteral("--include-bootloaders goes with --all"));
        // One --port is a single device, for which a limit on parallel writes means nothing.
        // "--jobs 2 --port A --port B" passes, while "--jobs 2 --port A" does not.
        if (!request.all && jobsGiven && request.ports.size() < 2)
            return usageError(QStringLiteral("--jobs goes with --all or several --port"));
        // Comes after the check of --jobs, which accepts either --all or several ports and leaves
        // it to this one to refuse both together.
        if (request.all && portGiven)
            return usageError(QStringLiteral("give --all or --port, not both"));
        if (request.json && request.watch)
            return usageError(
                QStringLiteral("--watch prints lines, not JSON: give --json or --watch"));
    }
    return request;
}

// Options, exit codes and limits are written out by hand in this text, so a change to the parser
// or to the codes has to be made here too. The text is one string for the translation, and
// changing a word of it changes the key by which a translation is found.
QString helpText() {
    // Marked for translation, as the window's texts are; console lines are not.
    return QCoreApplication::translate(
        "CommandLine",
        "Usage:\n"
        "  orvel-updater                 open the window\n"
        "  orvel-updater --list [--json | --watch]\n"
        "                                list the connected Orvels\n"
        "  orvel-updater --update [--port PATH] [--firmware FILE] [--yes] [--json]\n"
        "                                update an Orvel\n"
        "  orvel-updater --update --all [--include-bootloaders] [--jobs N] [--firmware FILE]\n"
        "                [--yes] [--json]\n"
        "                                update every Orvel connected\n"
        "  orvel-updater --version | --help\n"
        "\n"
        "Updates the firmware of the Orvel, a USB device made by Brindle Ltd: switches it into\n"
        "its bootloader, downloads the current firmware over HTTPS (or takes FILE) and writes it\n"
        "with dfu-util. No display is needed for --list and --update.\n"
        "\n"
        "Options:\n"
        "  --list           one line per Orvel serial port (path, serial number) and per\n"
        "                   board in a bootloader, or \"No Orvel found.\"\n"
        "  --json           with --list: one JSON array, an object per Orvel port and per\n"
        "                   bootloader (schema, port, serial, mode, usb_path), for scripts;\n"
        "                   with --update: JSON Lines events on standard output (stage,\n"
        "                   step, progress, result), the human text on standard error\n"
        "  --watch          with --list: \"+ PORT SERIAL\" for each Orvel or bootloader found and\n"
        "                   each one plugged in, \"- PORT\" for each taken out, until Ctrl+C\n"
        "                   or until its output has no reader (exit 0); a bootloader shows\n"
        "                   as bootloader@USBPATH\n"
        "  --all            with --update: every Orvel on a serial port, in parallel; a summary\n"
        "                   line per device and a totals line; exit 9 when some failed or a\n"
        "                   board was left waiting in a bootloader\n"
        "  --include-bootloaders\n"
        "                   with --all: also each board waiting in a bootloader (0483:df11;\n"
        "                   other boards on the same chip look the same there)\n"
        "  --jobs N         with --all or several --port: at most N devices written at once\n"
        "                   (default: all)\n"
        "  --update         update the only Orvel connected, or the Orvel in its bootloader\n"
        "                   when none is found on a serial port\n"
        "  --port PATH      the Orvel to update, when more than one is connected; a link such as\n"
        "                   /dev/serial/by-id/... names the port it leads to; given more than\n"
        "                   once, those Orvels are updated side by side, as with --all\n"
        "  --firmware FILE  write this firmware file instead of the download; it must pass the\n"
        "                   same checks (DFU suffix, CRC, the Orvel's USB IDs, a raw image that\n"
        "                   fits the Orvel's 1 MiB flash). FILE may be a pipe or a FIFO; \"-\"\n"
        "                   reads it from standard input (with --yes). It is read once.\n"
        "  --require-restart\n"
        "                   with --update: exit 10 unless the Orvel is seen running again after\n"
        "                   the write\n"
        "  --no-wait        with --update: end after the request to restart without looking for\n"
        "                   the Orvel to come back (its restart is \"not checked\")\n"
        "  --yes            update without asking; needed when standard input is no terminal\n"
        "  --verbose        also print the update's diagnostic lines on standard error\n"
        "  --version        print the version\n"
        "  -h, --help       print this help\n"
        "\n"
        "Exit status:\n"
        "  0    updated: written and verified, whether or not the Orvel was seen restarting\n"
        "       (--list: an Orvel was found)\n"
        "  1    the flashing tool failed (its exit code is printed); a request to restart that\n"
        "       fails after the firmware was read back and matched is no failure (0)\n"
        "  2    usage error, or the update was refused\n"
        "  3    no Orvel found; also an Orvel no longer connected when its update began\n"
        "       (nothing was touched)\n"
        "  4    the download failed or the firmware was refused\n"
        "  5    the bootloader did not appear\n"
        "  6    any other failure\n"
        "  7    another update is running at the same device, whoever started it (a window,\n"
        "       another --update, another user's run, or the flashing tool of an update whose\n"
        "       utility has ended), or its lock file is one the utility cannot use\n"
        "  8    verification failed: the firmware read back differs from what was written, or\n"
        "       the read-back stopped short (the Orvel is left in its bootloader; run the\n"
        "       command again)\n"
        "  9    several devices: some were not updated (failed, or left waiting in a\n"
        "       bootloader; each one's code is in its summary line)\n"
        "  10   with --require-restart: written and verified, but the Orvel did not start again\n"
        "  130  interrupted by Ctrl+C (SIGTERM: 143, SIGHUP: 129, SIGQUIT: 131) before the\n"
        "       write started. Once the flashing tool writes, a signal waits for the write and\n"
        "       the run ends with its own code; on a terminal a second Ctrl+C within 5 s stops\n"
        "       the write now (130). With several devices a signal starts no new one, and the\n"
        "       run ends with the signal's code when one was not started or cut\n");
}

QString versionText() {
    // ORVEL_VERSION has to be a string literal, because the compiler joins it with the text on
    // both sides.
    return QStringLiteral("orvel-updater " ORVEL_VERSION "\n");
}

// Ends with its own line break, unlike most of the texts below. Text typed by the user is passed
// through printable() where the parser builds the error, so it goes in unchanged here.
QString usageErrorText(const QString& error) {
    return QStringLiteral("orvel-updater: %1\nTry \"orvel-updater --help\".\n").arg(error);
}

// The code for one finished device. A complete status gives "updated" whether or not a restart was
// seen, so the code for --require-restart has to be decided by the caller, as do those for signals
// and for several devices.
int exitCodeFor(const UpdateStatus& status) {
    if (status.reading() == StatusReading::Complete)
        return updated;
    // The switch has no default, so that a compiler can warn when a new kind of error has no code
    // yet. The return after it covers a value outside the list.
    switch (status.failureKind()) {
    case ErrorType::Update:
        return toolFailed;
    case ErrorType::NoInternet:
    case ErrorType::FirmwareRefused:
        return firmwareUnavailable;
    case ErrorType::NoDriver:
        return noBootloader;
    case ErrorType::Busy:
        return busy;
    case ErrorType::Verification:
        return verificationFailed;
    case ErrorType::Unplugged:
        return noOrvel;
    case ErrorType::Permission:
    case ErrorType::CannotSave:
    case ErrorType::Unknown:
        return otherFailure;
    }
    return otherFailure;
}

// A path asked for wins over everything else; without one, serial ports come before a bootloader.
// One port and a waiting bootloader give the port, two ports are ambiguous, and the bootloader is
// chosen only when no port was found.
Target chooseTarget(const QList<PortHandlePtr>& ports, bool bootloader, const QString& wanted) {
    if (!wanted.isEmpty()) {
        const auto found = std::find_if(ports.begin(), ports.end(), [&](const PortHandlePtr& port) {
            // Compared as text in the form the listing shows, so a link has to be resolved to its
            // port before the call.
            return shownPath(*port) == wanted;
        });
        if (found == ports.end())
            return {Target::portNotFound, nullptr};
        return {Target::port, *found};
    }
    if (ports.size() == 1)
        return {Target::port, ports.first()};
    if (ports.size() > 1)
        return {Target::ambiguous, nullptr};
    // The bootloader target has no handle, the same as the targets that stand for a refusal.
    // Callers have to read the kind, not test the handle.
    return {bootloader ? Target::bootloader : Target::none, nullptr};
}

// No devices give an empty array and not an empty output, so that a script can parse the result in
// either case. QJsonObject sorts its keys, so the order written here is not the order printed.
QByteArray devicesJson(const QList<FoundDevice>& devices) {
    // Empty text counts as unknown here and becomes null, so a script has one case to test for a
    // missing serial number or USB path.
    const auto orNull = [](const std::optional<QString>& text) {
        return text && !text->isEmpty() ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
    };
    QJsonArray array;
    for (const FoundDevice& device : devices) {
        array.append(QJsonObject{
            {QStringLiteral("schema"), kJsonSchema},
            {QStringLiteral("port"),
             device.bootloader ? QJsonValue(QJsonValue::Null) : QJsonValue(device.port)},
            {QStringLiteral("serial"), orNull(device.serial)},
            {QStringLiteral("mode"),
             device.bootloader ? QStringLiteral("bootloader") : QStringLiteral("normal")},
            {QStringLiteral("usb_path"), orNull(device.usbPath)},
        });
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact) + '\n';
}

namespace {
// The kind of a failure as scripts read it: "update", "noDriver", "firmwareRefused" …
QString errorKind(ErrorType type) {
    // Keeps what follows the last dot, or the whole text when there is no dot. Scripts compare
    // this word, so renaming a kind in the catalogue changes the JSON output.
    return errorTypeText(type).section(QLatin1Char('.'), -1);
}
} // namespace

// A short clause to stand inside a summary line, where failureText gives a whole page. It does not
// check that the status is a failure; that is for the caller to know.
QString reasonInWords(const UpdateStatus& status) {
    switch (status.failureKind()) {
    case ErrorType::Update:
        return QStringLiteral("the flashing tool failed (its exit code %1)")
            .arg(status.error().errorCode());
    case ErrorType::NoDriver:
        return QStringLiteral("the bootloader did not appear");
    case ErrorType::NoInternet:
        return QStringLiteral("the firmware could not be downloaded");
    case ErrorType::Permission:
        return QStringLiteral("no permission to open the Orvel");
    case ErrorType::CannotSave:
        return QStringLiteral("a file could not be saved");
    case ErrorType::FirmwareRefused:
        return QStringLiteral("the firmware file was refused");
    case ErrorType::Busy:
        return QStringLiteral("another update is running at this Orvel");
    case ErrorType::Verification:
        return QStringLiteral("the firmware read back differs from what was written");
    case ErrorType::Unplugged:
        return QStringLiteral("no longer connected");
    case ErrorType::Unknown:
        return QStringLiteral("an unexpected error");
    // A default is kept here, so a new kind of error still gets words, though a compiler may then
    // not point out that it is missing from this list.
    default:
        break;
    }
    // A kind without words of its own here: its error page's title.
    return errorMessageFor(status)->title();
}

QString deviceName(const QString& device, const QString& serial) {
    return serial.isEmpty() ? printable(device)
                            : QStringLiteral("%1 (%2)").arg(printable(device), printable(serial));
}

// A step other than the two named ends is reported as a failure, even one that is still running,
// so call this once the device has ended. A missing bootloader reads "NAME: failed: the bootloader
// did not appear (exit 5)".
QString summaryLine(const QString& name, DeviceStep end, int code, const QString& reason) {
    switch (end) {
    case DeviceStep::updated:
        return name + QStringLiteral(": updated");
    case DeviceStep::notStarted:
        return name + QStringLiteral(": not started (interrupted)");
    default:
        return QStringLiteral("%1: failed: %2 (exit %3)").arg(name, reason).arg(code);
    }
}

// The counts are printed as given and not checked against each other. Three devices with two
// updated and one failed read "3 devices: 2 updated, 1 failed"; the part about devices not started
// appears only when there are some.
QString totalsLine(int devices, int updated, int failed, int notStarted) {
    QString line =
        (devices == 1 ? QStringLiteral("1 device") : QStringLiteral("%1 devices").arg(devices)) +
        QStringLiteral(": %1 updated, %2 failed").arg(updated).arg(failed);
    if (notStarted > 0)
        line += QStringLiteral(", %1 not started").arg(notStarted);
    return line;
}

// An empty list gives no lines at all, so the caller can print the result without asking first
// whether a board was left.
QStringList bootloadersLeftText(const QStringList& paths) {
    if (paths.isEmpty())
        return {};
    QStringList lines;
    if (paths.size() == 1)
        lines.append(QStringLiteral("1 board waits in its bootloader and was not updated (USB %1; "
                                    "other boards on the same chip look the same): if it is an "
                                    "Orvel, run again with --include-bootloaders")
                         .arg(bootloaderIds()));
    else
        lines.append(QStringLiteral("%1 boards wait in their bootloader and were not updated (USB "
                                    "%2; other boards on the same chip look the same): if they are "
                                    "all Orvels, run again with --include-bootloaders")
                         .arg(paths.size())
                         .arg(bootloaderIds()));
    for (const QString& path : paths)
        lines.append(QStringLiteral("  ") + printable(path));
    return lines;
}

// Replaces just the four special characters that the tray and the pipe lines use; a new symbol
// there needs an entry here. The substitutes can be longer, "FAILED" for a single mark, so measure
// a line's width after this step and not before.
QString forCharacterSet(const QString& text, bool utf8) {
    if (utf8)
        return text;
    QString plain = text;
    plain.replace(QChar(0x2713), QStringLiteral("ok"))
        .replace(QChar(0x2717), QStringLiteral("FAILED"))
        .replace(QChar(0x00B7), QStringLiteral("-"))
        .replace(QChar(0x2026), QStringLiteral("..."));
    return plain;
}

namespace {
// Under way: begun and not yet ended. A queued device is neither active nor ended.
bool isActive(DeviceStep step) {
    return !isEnd(step) && step != DeviceStep::queued;
}

// The step as a row or a pipe line says it: a mark for the ends, the percentage while it
// writes.
QString stepText(DeviceStep step, int percent, const QString& reason) {
    // A negative percent means that none is known, and the bare sentence is used then. Steps that
    // have no progress of their own ignore the percent, and the reason matters for a failure
    // alone.
    switch (step) {
    case DeviceStep::updated:
        return QStringLiteral("\u2713 ") + stepSentence(step);
    case DeviceStep::failed:
        return QStringLiteral("\u2717 ") + stepSentence(step, reason);
    case DeviceStep::erasing:
    case DeviceStep::writing:
    case DeviceStep::checking:
        if (percent >= 0)
            return stepSentence(step) + QStringLiteral(" %1%").arg(percent);
        break;
    default:
        break;
    }
    return stepSentence(step);
}
} // namespace

// Builds the whole picture anew from the rows, with the header first. Hidden rows still count in
// the header's numbers, so the totals stay right on a short terminal.
QStringList trayLines(const QList<TrayRow>& rows, int elapsedSeconds, int height) {
    int ended = 0, failed = 0;
    // Measured over all rows and not just the shown ones, so that the columns keep their width
    // when rows drop out of a short terminal. The printable form is measured because that is what
    // gets written.
    qsizetype nameWidth = 0, serialWidth = 0;
    for (const TrayRow& row : rows) {
        ended += isEnd(row.step) ? 1 : 0;
        failed += row.step == DeviceStep::failed ? 1 : 0;
        nameWidth = std::max(nameWidth, printable(row.name).size());
        serialWidth = std::max(serialWidth, printable(row.serial).size());
    }
    // With 8 rows, 3 of them ended and 1 failed, after 125 seconds, the header reads "3 of 8 · 1
    // failed · 02:05".
    QString header = QStringLiteral("%1 of %2").arg(ended).arg(rows.size());
    if (failed > 0)
        header += QStringLiteral(" \u00B7 %1 failed").arg(failed);
    // Minutes are not carried into hours: 3600 seconds show as 60:00. Two digits are the least
    // width and not a limit.
    header += QStringLiteral(" \u00B7 %1:%2")
                  .arg(elapsedSeconds / 60, 2, 10, QLatin1Char('0'))
                  .arg(elapsedSeconds % 60, 2, 10, QLatin1Char('0'));
    // Pointers into rows, so that filtering copies no texts. They are used within this call only,
    // while rows is unchanged.
    QList<const TrayRow*> shown;
    for (const TrayRow& row : rows)
        shown.append(&row);
    // The 1 is the header's line: a height of 24 has room for 23 rows, and a 24th starts the
    // filter.
    if (shown.size() + 1 > height) {
        // Taller than the terminal: what still needs an eye.
        shown.removeIf([](const TrayRow* row) {
            // Drops queued rows and ended ones, but keeps failures in view.
            return !isActive(row->step) && row->step != DeviceStep::failed;
        });
        // If even those are too many, the first ones that fit stay, in their given order. The
        // lower bound of 0 keeps a height of 0 from giving a negative size; the header is returned
        // even then.
        if (shown.size() + 1 > height)
            shown.resize(std::max(0, height - 1));
    }
    QStringList lines{header};
    for (const TrayRow* row : std::as_const(shown)) {
        QString line = printable(row->name).leftJustified(nameWidth);
        // The column is left out when no row has a serial number. When some have one, the others
        // are padded with blanks so that the steps stay aligned.
        if (serialWidth > 0)
            line += QStringLiteral("  ") + printable(row->serial).leftJustified(serialWidth);
        // The step comes last and unpadded, so its changing length moves no other column.
        lines.append(line + QStringLiteral("  ") + stepText(row->step, row->percent, row->reason));
    }
    return lines;
}

// The tray's wording without its columns, for output that is appended line by line and cannot be
// redrawn. The caller adds the line break.
QString pipeLine(const QString& device, DeviceStep step, int percent, const QString& reason) {
    return printable(device) + QStringLiteral(": ") + stepText(step, percent, reason);
}

// Scripts get the step's token and not its sentence, so the wording for people can change without
// breaking them. The percent goes out with the writing step alone, although the text lines also
// show it for erasing and checking.
QByteArray stepEvent(const QString& device, DeviceStep step, int percent, const QString& reason) {
    QJsonObject fields{{QStringLiteral("step"), stepToken(step)}};
    if (step == DeviceStep::writing && percent >= 0)
        fields.insert(QStringLiteral("percent"), percent);
    if (step == DeviceStep::failed)
        fields.insert(QStringLiteral("reason"), reason);
    return updateEventJson(device, QStringLiteral("step"), fields);
}

// The envelope of all update events: compact JSON holds no line breaks, so the one added at the
// end makes each event exactly one line. The fields go in last, and a field named "schema",
// "device" or "event" would replace the envelope's own.
QByteArray updateEventJson(const QString& device, const QString& event, const QJsonObject& fields) {
    QJsonObject object{{QStringLiteral("schema"), kJsonSchema},
                       {QStringLiteral("device"), device},
                       {QStringLiteral("event"), event}};
    for (auto field = fields.begin(); field != fields.end(); ++field)
        object.insert(field.key(), field.value());
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// Not-a-number is sorted out first, since clamping would let it through and turning it into an int
// is undefined. The result is cut and not rounded: 0.999 gives 99, so 100 appears only when the
// bar is full.
int wholePercent(const UpdateStatus& status) {
    const double fraction =
        std::isnan(status.progress()) ? 0.0 : std::clamp(status.progress(), 0.0, 1.0);
    return int(std::trunc(fraction * 100.0));
}

// Compares two statuses in a row and reports what changed, so many small steps of progress do not
// flood the output. From 0.421 to 0.428 both are 42 percent and nothing is sent; 0.431 then sends
// 43. Pass null for the first status, which has nothing before it.
QList<QByteArray> statusEvents(const QString& device, const UpdateStatus* before,
                               const UpdateStatus& now) {
    QList<QByteArray> events;
    // The stage goes out before the progress, so a reader knows which stage a percentage belongs
    // to when both change at once.
    if (now.stage() && (!before || before->stage() != now.stage()))
        events.append(updateEventJson(device, QStringLiteral("stage"),
                                      {{QStringLiteral("stage"), stageText(*now.stage())}}));
    if (now.reading() == StatusReading::Working &&
        (!before || before->reading() != StatusReading::Working ||
         wholePercent(*before) != wholePercent(now)))
        events.append(updateEventJson(device, QStringLiteral("progress"),
                                      {{QStringLiteral("percent"), wholePercent(now)}}));
    return events;
}

// Carries the code and the error alone. Readers of a result event cannot count on the firmware,
// verification and restart fields being present after an interruption.
QByteArray interruptedResultEvent(const QString& device, int code) {
    return updateEventJson(
        device, QStringLiteral("result"),
        {{QStringLiteral("code"), code}, {QStringLiteral("error"), QStringLiteral("interrupted")}});
}

namespace {
// Null stands both for a release that is not known and for one that releaseText gives no words
// for.
QJsonValue releaseJson(const std::optional<uint16_t>& release) {
    const QString text = release ? releaseText(*release) : QString();
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}
// Unlike the listing's orNull, this keeps an empty text as an empty string; null here means that
// nothing was read.
QJsonValue textOrNull(const std::optional<QString>& text) {
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}
// Null when the device was not seen, so "before" and "after" are present in a result event either
// way.
QJsonValue sightingJson(const std::optional<OrvelSighting>& seen) {
    if (!seen)
        return QJsonValue(QJsonValue::Null);
    return QJsonObject{{QStringLiteral("port"), printableName(seen->port)},
                       {QStringLiteral("usb_path"), textOrNull(seen->usbPath)},
                       {QStringLiteral("serial"), textOrNull(seen->serial)},
                       {QStringLiteral("release"), releaseJson(seen->release)}};
}
} // namespace

// The last word on one device, with the same keys whatever the outcome: a value that is not known
// is null rather than left out.
QByteArray resultEvent(const QString& device, int code, const UpdateStatus& status,
                       const RunProof& proof) {
    // The code decides whether there is an error, not the status. When the Orvel did not restart,
    // the write itself succeeded, so the error stays null and the code alone tells of it.
    QJsonObject fields{
        {QStringLiteral("code"), code},
        {QStringLiteral("error"), code == updated || code == notRestarted
                                      ? QJsonValue(QJsonValue::Null)
                                      : QJsonValue(errorKind(status.failureKind()))}};
    QJsonValue firmware(QJsonValue::Null);
    if (proof.firmware)
        firmware = QJsonObject{
            {QStringLiteral("sha256"), QString::fromLatin1(proof.firmware->sha256.toHex())},
            {QStringLiteral("file_sha256"),
             QString::fromLatin1(proof.firmware->fileSha256.toHex())},
            {QStringLiteral("bytes"), proof.firmware->bytes},
            {QStringLiteral("release"), releaseJson(proof.firmware->release)}};
    fields.insert(QStringLiteral("firmware"), firmware);
    // Scripts meet three values here: true, false, and the string "unreadable". The string counts
    // as true in many languages, so a reader has to compare with true itself.
    switch (proof.verified) {
    case RunProof::Verified::yes:
        fields.insert(QStringLiteral("verified"), true);
        break;
    case RunProof::Verified::no:
        fields.insert(QStringLiteral("verified"), false);
        break;
    case RunProof::Verified::unreadable:
        fields.insert(QStringLiteral("verified"), QStringLiteral("unreadable"));
        break;
    }
    fields.insert(QStringLiteral("before"), sightingJson(proof.before));
    fields.insert(QStringLiteral("after"), sightingJson(proof.after));
    // Null says that nobody looked, which --no-wait leads to. An outcome other than a seen restart
    // is false once there was a look.
    fields.insert(QStringLiteral("restarted"),
                  proof.restart == RestartOutcome::notChecked
                      ? QJsonValue(QJsonValue::Null)
                      : QJsonValue(proof.restart == RestartOutcome::restarted));
    // A negative time means that none was measured; 0 is a real value and is written as a number.
    fields.insert(QStringLiteral("restart_ms"), proof.restartMs >= 0
                                                    ? QJsonValue(proof.restartMs)
                                                    : QJsonValue(QJsonValue::Null));
    return updateEventJson(device, QStringLiteral("result"), fields);
}

// The key stands in both the arrival and the departure line, so a reader can pair them. A
// departure gives the key alone, even when the serial number is known.
QString watchLine(const FoundDevice& device, bool arrived) {
    QString line =
        (arrived ? QStringLiteral("+ ") : QStringLiteral("- ")) + printable(device.key());
    if (arrived && device.serial && !device.serial->isEmpty())
        line += QLatin1Char(' ') + printable(*device.serial);
    return line;
}

// Two columns parted by a tab. The second is filled in words when there is no serial number, so a
// script that splits the line still finds it.
QString portLine(const PortHandle& port) {
    const std::optional<QString> serial = port.usbSerial();
    return shownPath(port) + QLatin1Char('\t') +
           (serial && !serial->isEmpty() ? printable(*serial)
                                         : QStringLiteral("(no serial number)"));
}

// For a bootloader of which nothing more than its presence is to be told. The overload below names
// the device by its key and says that it may be another board.
QString bootloaderLine() {
    return QStringLiteral("bootloader\tOrvel ") + bootloaderName();
}

QString bootloaderLine(const FoundDevice& bootloader) {
    return printable(bootloader.key()) +
           QStringLiteral("\tOrvel or another board on the same chip, ") + bootloaderName();
}

// The help text quotes this sentence, so change both together.
QString noOrvelFound() {
    return QStringLiteral("No Orvel found.");
}

// Lists the ports in the form chooseTarget compares with, so a path copied from here works after
// --port.
QString ambiguousText(const QList<PortHandlePtr>& ports) {
    return (QStringList{QStringLiteral("More than one Orvel is connected:")} + portLines(ports) +
            QStringList{QStringLiteral("Choose one with --port PATH.")})
        .join(QLatin1Char('\n'));
}

// Says what could be updated instead. Connected ports come first; the hint about the bootloader
// appears only when there are none, because that is when a run without --port would choose it.
QString portNotFoundText(const QString& wanted, const QList<PortHandlePtr>& ports,
                         bool bootloader) {
    QStringList lines{QStringLiteral("No Orvel on %1.").arg(printable(wanted))};
    if (!ports.isEmpty())
        lines += QStringList{QStringLiteral("Orvels connected:")} + portLines(ports);
    else if (bootloader)
        lines.append(QStringLiteral("An Orvel is %1: run without --port to update it.")
                         .arg(bootloaderName()));
    return lines.join(QLatin1Char('\n'));
}

QString severalBootloadersText(const QStringList& paths) {
    QStringList lines{
        QStringLiteral("More than one board is in a bootloader (USB %1), at these USB ports:")
            .arg(bootloaderIds())};
    for (const QString& path : paths)
        lines.append(QStringLiteral("  ") + path);
    lines.append(QStringLiteral(
        "Other boards built on the same chip look the same there, so none is updated. "
        "Unplug all but the Orvel and run again."));
    return lines.join(QLatin1Char('\n'));
}

// Ask this only for a port or a bootloader target: a target without a handle is worded as the
// bootloader, and the refusals have no handle either.
QString confirmationQuestion(const Target& target) {
    const QString where =
        target.handle ? QStringLiteral("on ") + shownPath(*target.handle) : bootloaderName();
    return QStringLiteral("Update the Orvel %1? [y/N] ").arg(where);
}

QString severalConfirmationQuestion(const QStringList& devices) {
    return QStringLiteral("Update %1 Orvels (%2)? [y/N] ")
        .arg(devices.size())
        .arg(devices.join(QStringLiteral(", ")));
}

// Whatever is not a clear yes means no, an empty line included, as the capital N in the question
// promises. Blanks around the word and its case do not matter, so " YES" counts.
bool isYes(const QString& answer) {
    const QString word = answer.trimmed().toLower();
    return word == QLatin1String("y") || word == QLatin1String("yes");
}

QString notATerminalText() {
    return QStringLiteral("orvel-updater: not updating without --yes: standard input is not a "
                          "terminal, so there is nobody to ask.\n");
}

// Has no line break of its own; the start-up code adds one when it prints this.
QString noDisplayText() {
    return QStringLiteral("No display found. Use --list or --update, or start it on a desktop.");
}

bool hasDisplay(const QStringList& arguments, const QByteArray& display,
                const QByteArray& waylandDisplay, const QByteArray& qpaPlatform) {
    QList<QByteArray> raw;
    for (const QString& argument : arguments)
        raw.append(argument.toLocal8Bit());
    // Has to be a named list: the views made from it point into its byte arrays and are still read
    // in the call below. The order here fixes what the indexes 0, 1 and 2 mean there.
    const QList<QByteArray> environment{display, waylandDisplay, qpaPlatform};
    const std::vector<std::string_view> variables = viewsOf(environment);
    return launch::hasDisplay(viewsOf(raw), variables[0], variables[1], variables[2]);
}

QString toolSilentText() {
    return QStringLiteral("The device has not answered for a while. Press Ctrl+C to stop.");
}

// Empty for a status that has ended, since the result is told by other texts. The caller has to
// expect that and print no blank line for it.
QString progressLine(const UpdateStatus& status, bool terminal) {
    switch (status.reading()) {
    case StatusReading::Preparing:
        return QStringLiteral("Preparing update...");
    case StatusReading::Working: {
        // Kept as a fraction rather than taken from wholePercent, because the bar below is worked
        // out from it too. The clamp also keeps both cell counts from going negative.
        const double fraction =
            std::isnan(status.progress()) ? 0.0 : std::clamp(status.progress(), 0.0, 1.0);
        const int percent = int(std::trunc(fraction * 100.0));
        // The number is padded to three places, so "  5%" and "100%" take the same width and a
        // line redrawn in place leaves no old characters behind.
        QString line = QStringLiteral("Updating device... %1%").arg(percent, 3);
        if (terminal) {
            constexpr int kBarCells = 30;
            // Cut like the percentage: 0.5 fills 15 of the 30 cells, 0.99 fills 29, and the last
            // cell is filled only at 1.0. The dots make up the rest, so the bar keeps its length.
            const int filled = int(std::trunc(fraction * kBarCells));
            line += QStringLiteral(" [") + QString(filled, QLatin1Char('#')) +
                    QString(kBarCells - filled, QLatin1Char('.')) + QLatin1Char(']');
        }
        return line;
    }
    case StatusReading::Complete:
    case StatusReading::Failure:
        return {};
    }
    return {};
}

// A refused firmware file gets one line with its own reason, as the general page would not say
// what is wrong with the file. Other failures get the window's error page, reworded for a prompt.
QString failureText(const UpdateStatus& status) {
    const UpdateError& error = status.error();
    if (status.failureKind() == ErrorType::FirmwareRefused)
        return QStringLiteral("Firmware file refused: %1").arg(error.reason());
    QStringList lines;
    // The tool's own exit code is printed here because the run's exit status says only that the
    // tool failed, not how.
    if (status.failureKind() == ErrorType::Update)
        lines.append(
            QStringLiteral("The flashing tool failed with exit code %1.").arg(error.errorCode()));
    const ErrorMessagePtr message = errorMessageFor(status);
    lines.append(message->title() + QStringLiteral(": ") + atThePrompt(message->description()));
    // The steps and the link are indented under the title, and the link comes last because a
    // reworded step may refer to "this link:".
    for (const QString& step : message->steps())
        lines.append(QStringLiteral("  ") + atThePrompt(step));
    if (message->link())
        lines.append(QStringLiteral("  ") + *message->link());
    return lines.join(QLatin1Char('\n'));
}

// A clause without a capital or full stop, to be set after a device's name or another lead-in.
QString notRestartedText() {
    return QStringLiteral("written and verified, but the Orvel did not start again");
}

} // namespace orvel::cli
