#pragma once

// Installs the shell's services for the internal editor (key bar, help, settings path).
void InstallEditorHooks();
