// The export macro of the free functions.
#pragma once

#define VORNCEXPORT(type) type
