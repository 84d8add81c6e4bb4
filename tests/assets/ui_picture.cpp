/*
 * Loads a named PNG from the :/ui resources; null when absent.
 */
#include "ui_picture.h"

QImage uiPicture(const QString& name) { return QImage(":/ui/" + name + ".png"); }
