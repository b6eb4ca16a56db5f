#pragma once
#include "config.h"
#include "utils/values.h"
#include <QString>
