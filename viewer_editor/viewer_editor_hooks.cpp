/*
 * Holds the one hook table, its pointers null until installed.
 */
#include "viewer_editor/viewer_editor_hooks.h"

ViewerEditorHooks viewerEditorHooks;
