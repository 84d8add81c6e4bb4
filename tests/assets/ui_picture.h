#pragma once

#include <QImage>
#include <QString>

// Loads ":/ui/<name>.png". It lives in a static library of its own so the
// test links the pictures the way the viewer does: through another library.
QImage uiPicture(const QString& name);
