// The error catalogue: the page the owner reads for every kind of failure, word for word, and
// the pages that name where or why a run failed.
#include "core/error_catalogue.h"
#include "core/web_host.h"

#include <QMetaEnum>
#include <QTest>
#include <map>

using namespace orvel;

namespace {
// An aggregate filled by braces in the order title, description, steps, link. Title and
// description are both strings, so swapping those two members would still compile and would put
// each text in the wrong place in every page below.
struct Page {
    QString title;
    QString description;
    // Compared as a whole list, so order and number count as much as wording. An empty list is a
    // real expectation: Unplugged has no steps.
    QStringList steps;
    // std::nullopt means the page offers no link, which is not the same as an empty string.
    // NoDriver alone expects one.
    std::optional<QString> link;
};

// What the owner reads for each kind. A kind added to ErrorType without a page here fails
// everyKindHasItsPage.
std::map<ErrorType, Page> expectedPages() {
    // Keyed by kind, so two pages given for one kind would leave just one in the map, with no
    // error. The steps for CannotSave, FirmwareRefused and Busy are the wording for a failure that
    // carries no detail; the later tests show what replaces it. Permission's steps are chosen at
    // compile time, so a run checks those of its own platform.
    return {
        {ErrorType::Unknown,
         {"Update interrupted",
          "Something unexpected stopped the update before it could finish.",
          {"Unplug your Orvel, open its main menu and plug it back in.",
           "Then press \"Try again\". If it fails again, restart this application and your "
           "computer."},
          std::nullopt}},
        {ErrorType::Update,
         {"Failed to update",
          "An error occured while attempting to update your Orvel.",
          {"If this issue persists, try rebooting your Orvel by holding down the middle button "
           "for 10 seconds."},
          std::nullopt}},
        {ErrorType::NoDriver,
         {"Failed to start update",
          "You may need to install the boot loader driver to install this update",
          {"To fix this, click the following link to download the package.", "1) Unzip the folder",
           "2.1) Windows 10 and newer: double click OrvelDriver-Setup-2.exe",
           "3) Reboot your computer", "Return here when you're done!"},
          // The build's own web host; its form is checked with the web host's addresses.
          webhost::driverPackageLink()}},
        {ErrorType::NoInternet,
         {"Internet connection required",
          "An internet connection is required to carry out this update.",
          {"Please ensure that you have a stable internet connection and try again..."},
          std::nullopt}},
        {ErrorType::Permission,
         {"Permission needed",
          "Your computer did not let this utility use your Orvel.",
#ifdef Q_OS_LINUX
          {"The utility's package installs a device rule that gives you access.",
           "Built it from source? Then run this in its folder:", "sudo make install-udev-rules",
           "Then unplug your Orvel, plug it back in and press \"Try again\"."},
#else
          {"Close any other program that may be using your Orvel.",
           "Unplug your Orvel, plug it back in and press \"Try again\".",
           "If it fails again, restart your computer."},
#endif
          std::nullopt}},
        {ErrorType::CannotSave,
         {"Could not save the update",
          "The update could not be written to your computer's disk.",
          {"Free up some disk space, or check that you may write to this folder:",
           "the utility's temporary folder", "Then press \"Try again\"."},
          std::nullopt}},
        {ErrorType::FirmwareRefused,
         {"Firmware file refused",
          "Nothing was written to your Orvel: this file is not firmware for it.",
          {"The file is not whole firmware for the Orvel.",
           "Choose the firmware file that Brindle Ltd sent you, or go back and update with the "
           "latest firmware."},
          std::nullopt}},
        {ErrorType::Busy,
         {"Another update is running",
          "Only one update can run at a time, and another one is running now.",
          {"It runs in another process of this utility.",
           "Let it finish, then start this update again."},
          std::nullopt}},
        {ErrorType::Verification,
         {"The update did not write correctly",
          "The firmware read back from your Orvel differs from the firmware that was written.",
          {"Press \"Try again\" to write it again: your Orvel is waiting in its bootloader.",
           "If it happens again, your Orvel may need service: contact Brindle Ltd."},
          std::nullopt}},
        {ErrorType::Unplugged,
         {"Your Orvel is no longer connected",
          "Plug it in again, then press Refresh.",
          {},
          std::nullopt}},
    };
}

// The checks return from this helper alone when they fail: the failure is recorded, but the
// calling test goes on to its next statement.
void comparePage(const ErrorMessagePtr& message, const Page& page) {
    // Comes first because a failed check returns here, before the null pointer would be
    // dereferenced below.
    QVERIFY(message != nullptr);
    QCOMPARE(message->title(), page.title);
    QCOMPARE(message->description(), page.description);
    QCOMPARE(message->steps(), page.steps);
    QCOMPARE(message->link(), page.link);
}

// Wraps an error in the status that errorMessageFor takes. The other two arguments are the same
// for every test, so a difference between two pages comes from the error alone.
UpdateStatus failedWith(const UpdateError& error) {
    return UpdateStatus(error, 0.0, std::nullopt);
}
} // namespace

class TestErrorCatalogue : public QObject {
    Q_OBJECT

private slots:
    // Every value of ErrorType, as the meta-object knows them: a new kind joins the table by
    // itself and fails until it has its page.
    void everyKindHasItsPage_data() {
        // The kind travels as an int, the type QMetaEnum gives for a value, and is cast back in
        // the test.
        QTest::addColumn<int>("kind");
        const QMetaEnum kinds = QMetaEnum::fromType<ErrorType>();
        // With no keys the loop would add no rows and no page would be compared, so an empty enum
        // has to fail here.
        QVERIFY(kinds.keyCount() > 0);
        for (int i = 0; i < kinds.keyCount(); ++i)
            QTest::newRow(kinds.key(i)) << kinds.value(i);
    }

    void everyKindHasItsPage() {
        QFETCH(int, kind);
        const auto type = static_cast<ErrorType>(kind);
        // Kept in a local because expectedPages builds a new map at each call: the iterator found
        // next must belong to a map that is still alive, and must be compared with the end of that
        // same map.
        const auto pages = expectedPages();
        const auto expected = pages.find(type);
        QVERIFY2(expected != pages.end(), "this kind has no page in the test's table");
        const auto& table = errorContent();
        // A lookup by find lets a kind without an entry fail with its own message, before the
        // iterator is dereferenced.
        const auto entry = table.find(type);
        QVERIFY2(entry != table.end(), "the catalogue has no entry for this kind");
        comparePage(entry->second, expected->second);
        // A failure of this kind reads the same, when it carries nothing of its own.
        comparePage(errorMessageFor(failedWith(UpdateError(1, type))), expected->second);
    }

    void theCatalogueHasNoOtherEntries() {
        // The test above finds an entry for each kind, so equal counts leave no room for an extra
        // one: with ten kinds, an eleventh entry fails here. The cast gives both sides the same
        // type, which QCOMPARE needs.
        QCOMPARE(int(errorContent().size()), QMetaEnum::fromType<ErrorType>().keyCount());
    }

    // The directory that could not be written is named, so the owner can act on it.
    void cannotSaveNamesTheDirectory() {
        const ErrorMessagePtr message = errorMessageFor(
            failedWith(UpdateError(1, ErrorType::CannotSave, "/tmp/orvel-updater-1000")));
        // Only the middle step differs from the kind's general page: the path stands in place of
        // "the utility's temporary folder".
        comparePage(message,
                    {"Could not save the update",
                     "The update could not be written to your computer's disk.",
                     {"Free up some disk space, or check that you may write to this folder:",
                      "/tmp/orvel-updater-1000", "Then press \"Try again\"."},
                     std::nullopt});
    }

    void firmwareRefusedGivesTheReason() {
        const ErrorMessagePtr message = errorMessageFor(
            failedWith(UpdateError::firmwareRefused("the file does not end in a DFU suffix")));
        QCOMPARE(message->title(), QStringLiteral("Firmware file refused"));
        // The reason is passed as a bare clause and comes out as a sentence, with a capital and a
        // full stop. value(0) gives an empty string when there are no steps, so that case fails
        // the comparison rather than reading past the end.
        QCOMPARE(message->steps().value(0),
                 QStringLiteral("The file does not end in a DFU suffix."));
    }

    void busyNamesTheHolder() {
        const ErrorMessagePtr message =
            errorMessageFor(failedWith(UpdateError::busy("the window of process 4242")));
        QCOMPARE(message->title(), QStringLiteral("Another update is running"));
        // The holder completes the sentence "It runs in ...", so it is passed as a noun phrase
        // without a full stop. With no holder the same step reads "another process of this
        // utility".
        QCOMPARE(message->steps().value(0),
                 QStringLiteral("It runs in the window of process 4242."));
    }

    // Another user's run: who, and what to do, as the page's two steps.
    void busyWithAdviceSaysWhatToDo() {
        // With a second argument the first is no longer fitted into "It runs in ...": it follows
        // "Refused: " unchanged, and the advice becomes a step of its own with a capital and a
        // full stop.
        const ErrorMessagePtr message = errorMessageFor(failedWith(UpdateError::busy(
            "another user's update is running at this Orvel (user ann, process 7)",
            "let it finish, or ask ann to stop it, then start this update again")));
        QCOMPARE(message->title(), QStringLiteral("Another update is running"));
        // The whole list is compared, so a leftover general step would fail. The parentheses
        // around it are needed because braces do not keep the macro from splitting its arguments
        // at the commas.
        QCOMPARE(
            message->steps(),
            (QStringList{
                "Refused: another user's update is running at this Orvel (user ann, process 7).",
                "Let it finish, or ask ann to stop it, then start this update again."}));
    }
};

QTEST_GUILESS_MAIN(TestErrorCatalogue)
#include "tst_error_catalogue.moc"
