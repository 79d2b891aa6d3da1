// Command and action handlers: each takes the words after its own name, read against its
// options in the command table, and returns the exit status; only main ends the process.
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
int cmdDeriveProjectSlug(const Words& words);
int cmdEnsureMarkerGitignore(const Words& words);
int cmdEnsureStopHook(const Words& words);
int cmdStopHook(const Words& words);
int cmdCommitStory(const Words& words);
int cmdParseEpic(const Words& words);
int cmdParseStory(const Words& words);
int cmdParseStoryRange(const Words& words);
int cmdEpicComplete(const Words& words);
int cmdBuildStateDoc(const Words& words);
int cmdSprintCompare(const Words& words);
int cmdStateMetrics(const Words& words);
int cmdValidateState(const Words& words);
// The short form and the usage; the actions are below.
int cmdValidateStoryCreation(const Words& words);
int cmdValidateStoryCreationCount(const Words& words);
int cmdValidateStoryCreationCheck(const Words& words);
int cmdValidateStoryCreationList(const Words& words);
int cmdValidateStoryCreationPrefix(const Words& words);
int cmdListSessions(const Words& words);
int cmdHeartbeatCheck(const Words& words);
int cmdCodexStatusCheck(const Words& words);
int cmdTmuxStatusCheck(const Words& words);
int cmdMonitorSession(const Words& words);
// A missing or unknown sub-command; the sub-commands are below.
int cmdAgentConfig(const Words& words);
int cmdAgentConfigList(const Words& words);
int cmdAgentConfigSave(const Words& words);
int cmdAgentConfigLoad(const Words& words);
int cmdAgentConfigDelete(const Words& words);
int cmdSessionHook(const Words& words);
int cmdEnsureSessionHooks(const Words& words);
int cmdSessionState(const Words& words);
int cmdBoard(const Words& words);

// completion actions.
int completionBash(const Words& words);
int completionZsh(const Words& words);
int completionFish(const Words& words);
int completionWords(const Words& words);

// tmux-wrapper actions.
int tmuxWrapperSpawn(const Words& words);
int tmuxWrapperName(const Words& words);
int tmuxWrapperList(const Words& words);
int tmuxWrapperKill(const Words& words);
int tmuxWrapperKillAll(const Words& words);
int tmuxWrapperExists(const Words& words);
int tmuxWrapperBuildCmd(const Words& words);
int tmuxWrapperProjectSlug(const Words& words);
int tmuxWrapperProjectHash(const Words& words);
int tmuxWrapperStorySuffix(const Words& words);
int tmuxWrapperAgentType(const Words& words);
int tmuxWrapperAgentCli(const Words& words);
int tmuxWrapperSkillPrefix(const Words& words);
int tmuxWrapperPrune(const Words& words);

// orchestrator-helper actions.
// A missing or unknown sub-action of sprint-status and of marker; the sub-actions follow.
int orchestratorSprintStatus(const Words& words);
int orchestratorSprintStatusGet(const Words& words);
int orchestratorSprintStatusExists(const Words& words);
int orchestratorSprintStatusCheckEpic(const Words& words);
int orchestratorMarker(const Words& words);
int orchestratorMarkerCreate(const Words& words);
int orchestratorMarkerRemove(const Words& words);
int orchestratorMarkerCheck(const Words& words);
int orchestratorMarkerHeartbeat(const Words& words);
int orchestratorStateList(const Words& words);
int orchestratorStateLatest(const Words& words);
int orchestratorStateLatestIncomplete(const Words& words);
int orchestratorStateSummary(const Words& words);
int orchestratorStateUpdate(const Words& words);
int orchestratorStateLog(const Words& words);
int orchestratorStateRow(const Words& words);
int orchestratorEscalate(const Words& words);
int orchestratorCommitReady(const Words& words);
int orchestratorNormalizeKey(const Words& words);
int orchestratorStoryFileStatus(const Words& words);
int orchestratorVerifyCodeReview(const Words& words);
int orchestratorParseOutput(const Words& words);
int orchestratorAgentsBuild(const Words& words);
int orchestratorAgentsResolve(const Words& words);
int orchestratorCheckEpicComplete(const Words& words);
int orchestratorGetEpicStories(const Words& words);
int orchestratorCheckBlocking(const Words& words);
