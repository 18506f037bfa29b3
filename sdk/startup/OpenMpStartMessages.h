#pragma once
// What the OpenMP runtime says of the user's settings while it starts. It reads its settings
// (OMP_PROC_BIND, OMP_PLACES, OMP_STACKSIZE, OMP_WAIT_POLICY, ...) once, as it is initialised,
// and writes a line of its own to standard error for each it cannot read or use, ignoring that
// setting; a program should say so in its own words instead. Its standard error is therefore
// held in memory from this library's start until the platform library's, which starts after the
// runtime, and the runtime's lines are kept as dropped settings (see
// quorvaneDroppedOpenMpSettings()); anything else written meanwhile is passed on unchanged.

extern "C"
{
	/// Adds "NAME=value" (or `value` alone when `name` is empty) to the settings dropped at start.
	void quorvaneNoteDroppedOpenMpSetting(const char* name, const char* value);

	/// Gives standard error back, keeps the runtime's lines and writes the rest; called once the
	/// runtime has started. Nothing happens when standard error was not held.
	void quorvaneEndOpenMpStartCapture();
}
