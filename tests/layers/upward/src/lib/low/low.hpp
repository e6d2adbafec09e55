#pragma once
#include "platform/high/high.hpp"
