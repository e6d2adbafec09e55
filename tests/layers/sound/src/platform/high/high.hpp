#pragma once
#include "lib/low/low.hpp"
