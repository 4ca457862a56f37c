#pragma once

// The whole program: start-up, the main command loop and shut-down. Answers the exit code.
int RunProgram(int argc, char** argv);
