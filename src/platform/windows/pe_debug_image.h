#pragma once
// A loaded PE image as Sentry's debug_meta describes it (type "pe"): the identity a symbol
// server keys on, from the build id a Windows image carries (platform/windows/win32/modules.h).

#include <QJsonObject>

#include "platform/loaded_images.h"

QJsonObject peDebugImage(const LoadedImage& image);
