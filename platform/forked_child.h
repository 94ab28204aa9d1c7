// A child of a forked host. fork copies the library into the child without
// its threads: the players, the audio device and the connection to the
// sound server are the parent's, their locks may be held by threads that do
// not exist there, and closing anything would wait for those threads or
// speak to the parent's server on its connection. So the child, which may
// exit or exec, touches none of it: its unload does nothing.
#pragma once

// Arranges for every child of a fork of this process to be known as one;
// called once, as the library is loaded.
void WatchForForkedChildren();

// True in a child of a fork made after WatchForForkedChildren.
bool InForkedChild();
