// Multimedia system declarations; only the timer is provided.
#pragma once

#include <timeapi.h>
