// Command and action handlers: each takes the words after its own name and returns the
// exit status; only main ends the process.
#pragma once

#include <cstdio>

#include "args.h"

struct CommandEntry {
  const char* word;
  int (*handler)(const Args&);
};

void printUsage(std::FILE* stream);
int orchestratorUsage(std::FILE* stream, int code);

// Top-level commands.
int cmdDeriveProjectSlug(const Args& args);
int cmdEnsureMarkerGitignore(const Args& args);
int cmdEnsureStopHook(const Args& args);
int cmdStopHook(const Args& args);
int cmdValidateStoryCreation(const Args& args);
int cmdListSessions(const Args& args);
int cmdTmuxWrapper(const Args& args);
int cmdHeartbeatCheck(const Args& args);
int cmdCodexStatusCheck(const Args& args);
int cmdTmuxStatusCheck(const Args& args);
int cmdOrchestratorHelper(const Args& args);

// orchestrator-helper actions.
int orchestratorMarker(const Args& args);
int orchestratorEscalate(const Args& args);
