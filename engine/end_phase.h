// Where a player's stream stands on its way to the end, as one value that
// the reader, the audio device's thread and the host's Play and Seek move on
// by compare-and-swap, each move one event of a fixed table:
//
//   Playing    --ReadEnd-------->  EndRead     the reader read the end
//   EndRead    --MarkerQueued--->  EndQueued   its marker is in the queue
//   EndQueued  --MarkerTakenBack> EndRead     taken back out for a next source
//   EndQueued  --PlayOut-------->  PlayedOut   the device played it out, STOPPED
//   PlayedOut  --Finish--------->  Told        the reader finished it, tells it
//   PlayedOut  --TakeBack------->  TakingBack  a Play or Seek takes it back
//   TakingBack --TakenBack------>  Playing     the notifier tells it; reading goes on
//   TakingBack --TakeBackFailed->  PlayedOut   no notifier: the reader finishes it
//   EndRead, EndQueued, Told --Reposition--> Playing   a seek or rewind
//
// Any other event is refused and leaves the phase as it is. A refused move
// tells its thread that another came first: a Play took the end back before
// the reader could finish it, or the reader finished it before the Play.
// Whether a drain the device plays out is still the current end is the
// queue's flush count's to say (a seek's new end reaches EndQueued again).
#pragma once

#include <atomic>
#include <cstdint>

enum class EndPhase : uint8_t {
    Playing,    // no end read since the source was opened or positioned: the reader reads on
    EndRead,    // the reader has read the end and reads no more; it queues the end marker next
    EndQueued,  // the end marker is queued, or the device is playing it out
    PlayedOut,  // the device has played the end out and reported STOPPED
    TakingBack, // a Play or Seek, under the transport lock, takes the played-out end back
    Told,       // the reader has finished the end and tells it; the source stands at its end
};

enum class EndEvent : uint8_t {
    ReadEnd,         // reader, under the format lock: the read met the end
    MarkerQueued,    // reader, under the format lock: the end marker went into the queue
    MarkerTakenBack, // PlayerQueueNext, under the format lock: the marker, not yet taken, came out again
    PlayOut,         // device thread, under the transport lock: the end has been heard
    Finish,          // reader: it empties the queue, rewinds and has the host told
    TakeBack,        // Play or Seek, under the transport lock
    TakenBack,       // the same call: the notifier tells the host, and the reader reads on
    TakeBackFailed,  // the same call: no thread for the notifier, so the end stands
    Reposition,      // a seek or rewind, under the format and transport locks
};

// Sets to the phase that event moves from into; false when the table
// refuses it.
bool NextEndPhase(EndPhase from, EndEvent event, EndPhase& to);

class EndOfStreamPhase {
  public:
    // Moves the phase by event, atomically against the other threads' moves;
    // false, and nothing changes, when the event does not apply to the
    // phase it finds.
    bool Move(EndEvent event);
    EndPhase Phase() const { return m_phase.load(); }
    bool Is(EndPhase phase) const { return m_phase.load() == phase; }
    // Open, while the device plays nothing for the player and no reader
    // reads: nothing of an earlier source's end carries over.
    void Forget() { m_phase = EndPhase::Playing; }

  private:
    std::atomic<EndPhase> m_phase{EndPhase::Playing};
};
