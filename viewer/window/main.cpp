#include <QApplication>

#include "form1.h"
#include "instance.h"

int main(int argc, char** argv) {
    // Before Qt starts: the program makes nothing outside its folder but its
    // lock folder, and Qt would make a runtime folder of its own.
    qtk::lendRuntimeFolder();
    QApplication app(argc, argv);
    qtk::installQtModal();
    qtk::setQuitWhenLastFormUnloads(true);
    quarrow::Form1 form;
    form.show();
    return qtk::runApplication();
}
