// The floor for `orvel-updater --list` among Qt programs: the C floor's listing (list_floor.c)
// in a process that loads what the command line loads before it lists, the Qt modules it is
// linked with (Qt Core, Qt Network, Qt D-Bus) and an application object, and nothing of ours.
//   bench_list_floor_qt
// Prints what `--list` prints and exits as it does.
#include <QCoreApplication>

extern "C" int orvel_list_floor(void);

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    return orvel_list_floor();
}
