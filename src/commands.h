// Command and action handlers: each takes the words after its own name and returns the
// exit status; only main ends the process.
#pragma once

#include <cstdio>

#include "args.h"

// Returns nothing, unlike the handlers below: the caller picks the stream and settles the exit
// status on its own.
void printUsage(std::FILE* stream);
// Takes a stream and a code in place of Args, so it cannot stand where a handler taking only the
// words is expected.
int orchestratorUsage(std::FILE* stream, int code);

// Top-level commands.
int cmdDeriveProjectSlug(const Args& args);
// From cmdDeriveProjectSlug to the end of this header the signature is the same, Args in and int
// out, so one function-pointer type fits all of these handlers.
int cmdEnsureMarkerGitignore(const Args& args);
int cmdEnsureStopHook(const Args& args);
int cmdStopHook(const Args& args);
int cmdCommitStory(const Args& args);
int cmdParseEpic(const Args& args);
int cmdParseStory(const Args& args);
int cmdParseStoryRange(const Args& args);
int cmdEpicComplete(const Args& args);
int cmdBuildStateDoc(const Args& args);
int cmdSprintCompare(const Args& args);
int cmdStateMetrics(const Args& args);
int cmdValidateState(const Args& args);
int cmdValidateStoryCreation(const Args& args);
int cmdListSessions(const Args& args);
int cmdHeartbeatCheck(const Args& args);
int cmdCodexStatusCheck(const Args& args);
int cmdTmuxStatusCheck(const Args& args);
int cmdMonitorSession(const Args& args);
int cmdAgentConfig(const Args& args);
int cmdSessionHook(const Args& args);
int cmdEnsureSessionHooks(const Args& args);
int cmdSessionState(const Args& args);
int cmdBoard(const Args& args);

// completion actions.
int completionBash(const Args& args);
// Ignores its arguments and returns 0, as the bash and fish variants do. The printed script asks
// `completion words` at each completion and holds no candidates itself.
int completionZsh(const Args& args);
int completionFish(const Args& args);
// The last word is the one to complete and has to be passed even when empty: `tmux-wrapper`
// followed by an empty word asks for its actions, while `tmux-wrapper` alone asks for top-level
// words that begin with that text.
int completionWords(const Args& args);

// tmux-wrapper actions.
int tmuxWrapperSpawn(const Args& args);
int tmuxWrapperName(const Args& args);
// Completion gets its session names from tmux directly and not through this handler, so a change
// to which names are printed here has to be matched there.
int tmuxWrapperList(const Args& args);
int tmuxWrapperKill(const Args& args);
int tmuxWrapperKillAll(const Args& args);
int tmuxWrapperExists(const Args& args);
int tmuxWrapperBuildCmd(const Args& args);
int tmuxWrapperProjectSlug(const Args& args);
int tmuxWrapperProjectHash(const Args& args);
int tmuxWrapperStorySuffix(const Args& args);
int tmuxWrapperAgentType(const Args& args);
int tmuxWrapperAgentCli(const Args& args);
int tmuxWrapperSkillPrefix(const Args& args);
int tmuxWrapperPrune(const Args& args);

// orchestrator-helper actions.
int orchestratorSprintStatus(const Args& args);
int orchestratorMarker(const Args& args);
int orchestratorStateList(const Args& args);
int orchestratorStateLatest(const Args& args);
int orchestratorStateLatestIncomplete(const Args& args);
int orchestratorStateSummary(const Args& args);
int orchestratorStateUpdate(const Args& args);
int orchestratorStateLog(const Args& args);
int orchestratorStateRow(const Args& args);
int orchestratorEscalate(const Args& args);
int orchestratorCommitReady(const Args& args);
int orchestratorNormalizeKey(const Args& args);
int orchestratorStoryFileStatus(const Args& args);
int orchestratorVerifyCodeReview(const Args& args);
int orchestratorParseOutput(const Args& args);
int orchestratorAgentsBuild(const Args& args);
int orchestratorAgentsResolve(const Args& args);
int orchestratorCheckEpicComplete(const Args& args);
int orchestratorGetEpicStories(const Args& args);
int orchestratorCheckBlocking(const Args& args);
