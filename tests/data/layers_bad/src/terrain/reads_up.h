#pragma once
// A terrain header that reaches up into the engines and the window.
#include "terrain/fine_here.h"
#include "analysis/detection_engine.h"
#include <QtWidgets/QLabel>
