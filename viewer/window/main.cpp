#include <QApplication>

#include "form1.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    qtk::installQtModal();
    qtk::setQuitWhenLastFormUnloads(true);
    quarrow::Form1 form;
    form.show();
    return qtk::runApplication();
}
