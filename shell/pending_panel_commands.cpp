#include "shell/pending_commands.h"

// Stand-ins for the panels layer's commands that are not built yet: each does nothing.

