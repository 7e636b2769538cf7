// Runs the end-to-end tests: the real utility with the virtual Orvel preloaded, the real
// dfu-util and a local HTTPS host.
#include "e2e_backend.h"
#include "quick_test_setup.h"

#include <QtQuickTest>

class Setup : public orvel::test::QuickTestSetup {
public:
    Setup()
        : QuickTestSetup("OrvelE2e", "E2E",
                         [](QObject* parent) { return new orvel::test::E2eBackend(parent); }) {}
};

QUICK_TEST_MAIN_WITH_SETUP(orvel_e2e, Setup)
