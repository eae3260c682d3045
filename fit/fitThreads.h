#pragma once
// A second thread for the passes of the weighted fits.
//
// A pass over the points is split into two fixed parts. The helper is one long-lived thread that
// waits for work, spinning briefly after each part before it sleeps, so a run of passes (the panel
// projects about a hundred times per frame) does not pay a thread start or a wake-up per pass.

namespace fitthreads {

// Runs task(context, 0) on the calling thread and task(context, 1) on the helper thread and returns
// when both have finished. When parallel is false, the machine has a single core, or the helper is
// busy with another caller's pass, the calling thread runs both parts itself, part 0 first; it also
// runs part 1 when the helper has not started it by the time part 0 is done (the helper asleep or
// descheduled on a busy machine). Which thread runs a part never changes what the part computes.
void runTwoParts(void (*task)(void* context, int part), void* context, bool parallel);
// The same with a helper of its own, whose thread runs at a lower scheduling priority than the
// process (nice + 10): for work in the background, whose second part then takes a core only where the
// threads in the foreground leave one idle. Never the helper of runTwoParts.
void runTwoPartsInBackground(void (*task)(void* context, int part), void* context);

}  // namespace fitthreads
