// Runs the QML tests of the views against the real holders, with the seams faked.
#include "quick_test_setup.h"
#include "test_backend.h"

#include <QtQuickTest>

class Setup : public orvel::test::QuickTestSetup {
public:
    Setup()
        : QuickTestSetup("OrvelTest", "TestBackend",
                         [](QObject* parent) { return new orvel::test::TestBackend(parent); }) {}
};

QUICK_TEST_MAIN_WITH_SETUP(orvel_ui, Setup)
