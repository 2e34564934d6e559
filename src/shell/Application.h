#pragma once

// Starts the windows, or runs a command-line verb without any window.
int runApplication(int argc, char** argv);
