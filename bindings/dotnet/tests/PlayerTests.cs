// PlayerTests.cs - tests of the .NET binding against the real library.
//
//   mono PlayerTests.exe WORK_DIR
//
// Runs on SDL's disk driver: the environment must hold SDL_AUDIODRIVER=disk,
// SDL_DISKAUDIODELAY=0 and SDL_DISKAUDIOFILE=a file in WORK_DIR; the driver
// writes every byte the library mixes (s16le stereo 44100 Hz) to that file,
// truncating it at each open. The media fixtures are made in WORK_DIR with the
// ffmpeg command. Prints one line per case and then "N passed, N failed";
// exits 1 when a case failed.
//
// With "--exit-while-playing SOURCE" the program is instead the child of the
// exit case: it plays SOURCE and returns from Main while the device thread is
// delivering play-time events.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Reflection;
using System.Text;
using System.Threading;
using Velqo;

static class PlayerTests
{
    // The device asks for 1024 frames of s16 stereo per call.
    const int DeviceBufferBytes = 4096;
    const int DeviceBufferFrames = 1024;
    // Mixing steps muted after Play; none is longer than a device buffer.
    const int MutedSteps = 30;
    // Generous limit that only guards against hangs.
    const int HangLimitMs = 30000;

    static string s_workDir;
    static string s_deviceFile;
    static string s_source;      // 3 s s16 stereo 44100 Hz WAV, no zero sample, non-ASCII name
    static short[] s_sourcePcm;  // its samples, interleaved
    static int s_sourcePackets;  // how many packets ffprobe counts in it
    static int s_mainThread;

    static int s_passed;
    static int s_failed;
    static List<string> s_problems;

    static int Main(string[] args)
    {
        if (args.Length == 2 && args[0] == "--exit-while-playing") {
            return ExitWhilePlayingChild(args[1]);
        }
        if (args.Length != 1) {
            Console.Error.WriteLine("usage: mono PlayerTests.exe WORK_DIR");
            return 2;
        }
        s_workDir = Path.GetFullPath(args[0]);
        s_deviceFile = Environment.GetEnvironmentVariable("SDL_DISKAUDIOFILE");
        if (Environment.GetEnvironmentVariable("SDL_AUDIODRIVER") != "disk" || string.IsNullOrEmpty(s_deviceFile) ||
            Environment.GetEnvironmentVariable("SDL_DISKAUDIODELAY") != "0") {
            Console.Error.WriteLine("set SDL_AUDIODRIVER=disk, SDL_DISKAUDIOFILE=FILE and SDL_DISKAUDIODELAY=0");
            return 2;
        }
        s_mainThread = Thread.CurrentThread.ManagedThreadId;
        try {
            MakeFixtures();
        } catch (Exception e) {
            Console.WriteLine("FAIL fixtures: " + e.Message);
            Console.WriteLine("0 passed, 1 failed");
            return 1;
        }

        Run("plays to the end: exact samples, callback order and threads", PlaysToTheEnd);
        Run("with no start mute the first sample is heard first", PlaysWithNoStartMute);
        Run("a queued source follows the current one without a gap", QueuedSourceFollowsWithoutAGap);
        Run("callbacks survive repeated collections, none is lost", CallbacksSurviveCollections);
        Run("an open player nobody references plays to its end", UnreferencedOpenPlayerPlaysOn);
        Run("a closed player nobody references is destroyed by its finalizer", UnreferencedClosedPlayerIsDestroyed);
        Run("transport calls report their states", TransportStates);
        Run("results of a closed player, defaults and clamping", ClosedPlayerResults);
        Run("refused opens say what the host can know", OpenErrorsSayWhatTheHostCanKnow);
        Run("refused opens carry the library's reason; tags", RefusedOpensCarryTheirReason);
        Run("radio titles through MetadataChanged", RadioTitles);
        Run("one audio device: a second open fails, the first plays on", SecondOpenFails);
        Run("a handle destroyed elsewhere answers -6 everywhere", DestroyedHandleAnswersHandleError);
        Run("a disposed player throws ObjectDisposedException", DisposedPlayerThrows);
        Run("paths: null and embedded zero are refused", BadPaths);
        Run("a local file plays whatever its name looks like, as a string or a FileInfo", NamesThatLookLikeUrls);
        Run("a throwing handler neither crashes nor stops playback", ThrowingHandler);
        Run("the process exits cleanly while a player plays", ExitWhilePlaying);
        Run("Windows: the SDK's DLL for the process's bitness, x86 or x64", WindowsDllForBitness);

        Console.WriteLine(s_passed + " passed, " + s_failed + " failed");
        return s_failed == 0 ? 0 : 1;
    }

    // --- Harness -----------------------------------------------------------------

    static void Run(string name, Action test)
    {
        s_problems = new List<string>();
        try {
            test();
        } catch (Exception e) {
            s_problems.Add("threw " + e);
        }
        if (s_problems.Count == 0) {
            s_passed++;
            Console.WriteLine("ok   " + name);
        } else {
            s_failed++;
            Console.WriteLine("FAIL " + name);
            foreach (string problem in s_problems) {
                Console.WriteLine("       " + problem);
            }
        }
    }

    static bool Expect(bool condition, string what)
    {
        if (!condition) {
            s_problems.Add(what);
        }
        return condition;
    }

    static void ExpectEqual<T>(T expected, T actual, string what)
    {
        Expect(EqualityComparer<T>.Default.Equals(expected, actual), what + ": expected " + expected + ", got " + actual);
    }

    // Runs action and checks that it throws PlayerException with the code and
    // the C function name.
    static void ExpectPlayerError(int code, string function, Action action, string what)
    {
        try {
            action();
            s_problems.Add(what + ": no exception, expected " + function + " " + code);
        } catch (PlayerException e) {
            if (e.Code != code || e.Function != function || (int)e.ErrorCode != code) {
                s_problems.Add(what + ": expected " + function + " " + code + ", got " + e.Function + " " + e.Code);
            }
        } catch (Exception e) {
            s_problems.Add(what + ": expected PlayerException, got " + e.GetType().Name + ": " + e.Message);
        }
    }

    static void ExpectThrows<TException>(Action action, string what) where TException : Exception
    {
        try {
            action();
            s_problems.Add(what + ": no exception, expected " + typeof(TException).Name);
        } catch (TException) {
        } catch (Exception e) {
            s_problems.Add(what + ": expected " + typeof(TException).Name + ", got " + e.GetType().Name);
        }
    }

    // Runs action on a thread that ends with it, so that no live stack keeps
    // what it made; an exception is recorded as a problem.
    static void RunOnThreadOfItsOwn(Action action)
    {
        Exception thrown = null;
        var thread = new Thread(() => {
            try {
                action();
            } catch (Exception e) {
                thrown = e;
            }
        });
        thread.Start();
        thread.Join();
        if (thrown != null) {
            s_problems.Add("helper thread threw " + thrown);
        }
    }

    static bool WaitUntil(Func<bool> condition, int limitMs)
    {
        var clock = Stopwatch.StartNew();
        while (!condition()) {
            if (clock.ElapsedMilliseconds > limitMs) {
                return false;
            }
            Thread.Sleep(2);
        }
        return true;
    }

    // --- Fixtures ----------------------------------------------------------------

    static void MakeFixtures()
    {
        Directory.CreateDirectory(s_workDir);
        // Left: a ramp from 0.1 to 0.9, right: 0.5 + 0.4 sin(2 pi 997 t). No
        // sample is 0, so the first audible sample of the device stream is the
        // first one the muted steps left, and the ramp makes every stretch of
        // frames unique, so it can be found in the source.
        s_source = Path.Combine(s_workDir, "t\u00f4ne-\u00fc\u20ac-\u6e2c\u8a66.wav");
        if (!File.Exists(s_source)) {
            string partial = Path.Combine(s_workDir, "partial-" + Process.GetCurrentProcess().Id + ".wav");
            RunTool("ffmpeg", "-nostdin -hide_banner -loglevel error -y -f lavfi -i " +
                              "\"aevalsrc=0.1+0.8*t/3|0.5+0.4*sin(2*PI*997*t):s=44100:d=3\" " +
                              "-c:a pcm_s16le -fflags +bitexact -flags:a +bitexact \"" + partial + "\"");
            File.Move(partial, s_source);
        }
        s_sourcePcm = ReadWavData(s_source);
        if (s_sourcePcm.Length != 3 * 44100 * 2 || Array.IndexOf(s_sourcePcm, (short)0) >= 0) {
            throw new Exception("unexpected fixture " + s_source);
        }
        string count = RunTool("ffprobe", "-v error -select_streams a:0 -count_packets " +
                                          "-show_entries stream=nb_read_packets -of csv=p=0 \"" + s_source + "\"");
        s_sourcePackets = int.Parse(count.Trim());
    }

    static string RunTool(string tool, string arguments)
    {
        var info = new ProcessStartInfo(tool, arguments);
        info.UseShellExecute = false;
        info.RedirectStandardOutput = true;
        using (Process process = Process.Start(info)) {
            string output = process.StandardOutput.ReadToEnd();
            if (!process.WaitForExit(HangLimitMs) || process.ExitCode != 0) {
                throw new Exception(tool + " " + arguments + " failed");
            }
            return output;
        }
    }

    // The samples of the "data" chunk of a PCM WAV file.
    static short[] ReadWavData(string path)
    {
        byte[] file = File.ReadAllBytes(path);
        int at = 12;
        while (at + 8 <= file.Length) {
            string id = Encoding.ASCII.GetString(file, at, 4);
            int size = BitConverter.ToInt32(file, at + 4);
            if (id == "data") {
                return ToSamples(file, at + 8, Math.Min(size, file.Length - at - 8));
            }
            at += 8 + size + (size & 1);
        }
        throw new Exception("no data chunk in " + path);
    }

    static short[] ToSamples(byte[] bytes, int offset, int count)
    {
        var samples = new short[count / 2];
        Buffer.BlockCopy(bytes, offset, samples, 0, samples.Length * 2);
        return samples;
    }

    static short[] ReadDeviceStream(out int bytes)
    {
        byte[] file = File.ReadAllBytes(s_deviceFile);
        bytes = file.Length;
        return ToSamples(file, 0, file.Length);
    }

    // --- Recording events ----------------------------------------------------------

    enum Kind { State, PlayTime, ReadTime, Eos }

    struct Event
    {
        public Kind Kind;
        public int Value;
        public int Thread;
        public int Collections; // Collections() when it arrived
    }

    // Collections so far. Mono counts a forced collection as a major one
    // only, .NET in every generation, so the sum grows on both.
    static int Collections()
    {
        return GC.CollectionCount(0) + GC.CollectionCount(GC.MaxGeneration);
    }

    // Records every event of a player, from whichever thread it arrives on.
    sealed class Recorder
    {
        readonly object m_lock = new object();
        readonly List<Event> m_events = new List<Event>();
        readonly ManualResetEvent m_eos = new ManualResetEvent(false);

        // Subscribes to the four events. With collect, the play-time and
        // read-time handlers also force a collection now and then, on the
        // library's own threads.
        public void Attach(Player player, bool collect)
        {
            int seen = 0;
            player.StateChanged += (sender, e) => Add(Kind.State, (int)e.State);
            player.PlayTimeChanged += (sender, e) => {
                Add(Kind.PlayTime, e.Milliseconds);
                if (collect && Interlocked.Increment(ref seen) % 8 == 0) {
                    GC.Collect();
                }
            };
            player.ReadTimeChanged += (sender, e) => {
                Add(Kind.ReadTime, e.Milliseconds);
                if (collect && Interlocked.Increment(ref seen) % 8 == 0) {
                    GC.Collect();
                }
            };
            player.EndOfStream += (sender, e) => {
                Add(Kind.Eos, 0);
                m_eos.Set();
            };
        }

        void Add(Kind kind, int value)
        {
            var recorded = new Event {
                Kind = kind, Value = value, Thread = Thread.CurrentThread.ManagedThreadId,
                Collections = Collections(),
            };
            lock (m_lock) {
                m_events.Add(recorded);
            }
        }

        public bool WaitForEos()
        {
            return m_eos.WaitOne(HangLimitMs);
        }

        public List<Event> Events()
        {
            lock (m_lock) {
                return new List<Event>(m_events);
            }
        }

        public List<Event> Events(Kind kind)
        {
            return Events().FindAll(e => e.Kind == kind);
        }

        public List<int> States()
        {
            return Events(Kind.State).ConvertAll(e => e.Value);
        }
    }

    static string Join(List<int> values)
    {
        return "[" + string.Join(",", values.ConvertAll(v => v.ToString()).ToArray()) + "]";
    }

    // --- Playing to the end ----------------------------------------------------------

    // Plays the fixture at volume 128 (unchanged samples) with no time
    // buffering, closes it at the end of the stream and checks everything the
    // library delivered. muted: the library's start mute, or none.
    static Recorder PlayToEndAndCheck(bool collect, string label, bool muted = true)
    {
        var recorder = new Recorder();
        using (var player = new Player()) {
            recorder.Attach(player, collect);
            player.Volume = 128;
            player.SetTimeBuffering(0);
            if (!muted) {
                player.SetStartMute(0);
            }
            ExpectEqual<int?>(null, player.HeardTime, label + "heard time when closed");
            player.Open(s_source);
            ExpectEqual(3000, player.TotalTime, label + "total time");
            ExpectEqual(0, player.HeardTime, label + "heard time after the open");
            player.Play();
            if (!Expect(recorder.WaitForEos(), label + "no end of stream within the limit")) {
                return recorder;
            }
            ExpectEqual(PlayerState.Stopped, player.State, label + "state at the end");
            ExpectEqual(0, player.PlayTime, label + "play time after the end (rewound)");
            ExpectEqual(0, player.HeardTime, label + "heard time after the end (rewound)");
            player.Close();
        }
        CheckEvents(recorder, label);
        CheckDeviceStream(label, muted);
        return recorder;
    }

    static void CheckEvents(Recorder recorder, string label)
    {
        List<Event> events = recorder.Events();
        List<int> states = recorder.States();
        ExpectEqual("[1,2,4,0]", Join(states), label + "states (opened, playing, stopped, closed)");
        ExpectEqual(1, recorder.Events(Kind.Eos).Count, label + "end-of-stream events");
        ExpectEqual(s_sourcePackets, recorder.Events(Kind.PlayTime).Count, label + "play-time events (one per frame)");
        ExpectEqual(s_sourcePackets, recorder.Events(Kind.ReadTime).Count, label + "read-time events (one per packet)");
        if (states.Count != 4) {
            return;
        }

        // Play starts reading and decoding before it reports Playing, so the
        // first reports may come before that state, never before Opened.
        int opened = events.FindIndex(e => e.Kind == Kind.State && e.Value == 1);
        int stopped = events.FindIndex(e => e.Kind == Kind.State && e.Value == 4);
        int eos = events.FindIndex(e => e.Kind == Kind.Eos);
        int closed = events.FindIndex(e => e.Kind == Kind.State && e.Value == 0);
        Expect(stopped < eos && eos < closed, label + "end of stream not between stopped and closed");
        for (int i = 0; i < events.Count; ++i) {
            if (events[i].Kind == Kind.PlayTime || events[i].Kind == Kind.ReadTime) {
                if (!Expect(i > opened && i < stopped, label + events[i].Kind + " event outside opened..stopped")) {
                    break;
                }
            }
        }

        // Threads: the state changes made by calls arrive on the calling
        // thread, the end's Stopped on the device thread that delivers the
        // play times; reading and the end of stream have threads of their own.
        List<Event> playTimes = recorder.Events(Kind.PlayTime);
        List<Event> readTimes = recorder.Events(Kind.ReadTime);
        int device = playTimes[0].Thread;
        int reader = readTimes[0].Thread;
        Expect(playTimes.TrueForAll(e => e.Thread == device), label + "play times on more than one thread");
        Expect(readTimes.TrueForAll(e => e.Thread == reader), label + "read times on more than one thread");
        int playing = events.FindIndex(e => e.Kind == Kind.State && e.Value == 2);
        ExpectEqual(s_mainThread, events[opened].Thread, label + "thread of opened");
        ExpectEqual(s_mainThread, events[playing].Thread, label + "thread of playing");
        ExpectEqual(device, events[stopped].Thread, label + "thread of stopped at the end (device thread)");
        ExpectEqual(s_mainThread, events[closed].Thread, label + "thread of closed");
        Expect(device != s_mainThread && reader != s_mainThread && reader != device,
               label + "device " + device + ", reader " + reader + " and main " + s_mainThread + " not distinct");
        Expect(events[eos].Thread != s_mainThread && events[eos].Thread != device,
               label + "end of stream on the main or the device thread");

        // Times: rising, from 0 to the last frame's start.
        Expect(IsRising(playTimes) && playTimes[0].Value == 0 && playTimes[playTimes.Count - 1].Value > 2900 &&
                   playTimes[playTimes.Count - 1].Value < 3000,
               label + "play times not rising from 0 to the last frame (last " + playTimes[playTimes.Count - 1].Value + ")");
        Expect(IsRising(readTimes) && readTimes[0].Value == 0 && readTimes.TrueForAll(e => e.Value != Player.NoTimestamp),
               label + "read times not rising from 0");
    }

    static bool IsRising(List<Event> events)
    {
        for (int i = 1; i < events.Count; ++i) {
            if (events[i].Value < events[i - 1].Value) {
                return false;
            }
        }
        return true;
    }

    // The device stream: silence (the paused device, then the muted steps),
    // then the source from where the muted steps left it to its very last
    // sample, unchanged, then silence until the close.
    static void CheckDeviceStream(string label, bool muted = true)
    {
        int bytes;
        short[] output = ReadDeviceStream(out bytes);
        ExpectEqual(0, bytes % DeviceBufferBytes, label + "device stream bytes modulo one device buffer");
        int start = Array.FindIndex(output, s => s != 0);
        if (!Expect(start >= 0, label + "the device stream is silent") ||
            !Expect(start % 2 == 0, label + "first audible sample is a right-channel sample")) {
            return;
        }

        int frames = s_sourcePcm.Length / 2;
        int skipped = -1; // source frames the muted steps consumed
        const int window = 512;
        for (int frame = 0; frame + window <= frames && skipped < 0; ++frame) {
            if (SameRun(output, start, s_sourcePcm, frame * 2, window * 2)) {
                skipped = frame;
            }
        }
        if (!Expect(skipped >= 0, label + "the first audible output is nowhere in the source")) {
            return;
        }
        Console.WriteLine("       " + label + "audible from output sample " + start + "; the muted steps took " +
                          skipped + " source frames");
        if (muted) {
            Expect(skipped > 0 && skipped <= MutedSteps * DeviceBufferFrames,
                   label + "muted steps took " + skipped + " source frames, not 1.." + MutedSteps * DeviceBufferFrames);
        } else {
            ExpectEqual(0, skipped, label + "source frames lost with no start mute");
        }

        int audible = s_sourcePcm.Length - skipped * 2;
        if (!Expect(output.Length >= start + audible,
                    label + "device stream ends " + (start + audible - output.Length) + " samples before the source")) {
            return;
        }
        int mismatch = -1;
        for (int i = 0; i < audible && mismatch < 0; ++i) {
            if (output[start + i] != s_sourcePcm[skipped * 2 + i]) {
                mismatch = i;
            }
        }
        Expect(mismatch < 0, label + "output differs from the source at audible sample " + mismatch);
        ExpectEqual(s_sourcePcm[s_sourcePcm.Length - 1], output[start + audible - 1], label + "the source's last sample");
        int extra = Array.FindIndex(output, start + audible, s => s != 0);
        ExpectEqual(-1, extra, label + "first audible sample after the source's end");
    }

    static bool SameRun(short[] a, int aAt, short[] b, int bAt, int count)
    {
        if (aAt + count > a.Length || bAt + count > b.Length) {
            return false;
        }
        for (int i = 0; i < count; ++i) {
            if (a[aAt + i] != b[bAt + i]) {
                return false;
            }
        }
        return true;
    }

    static void PlaysToTheEnd()
    {
        PlayToEndAndCheck(false, "");
    }

    static void PlaysWithNoStartMute()
    {
        PlayToEndAndCheck(false, "no start mute: ", false);
    }

    // The fixture twice, the second queued next: the device stream holds the
    // two one after the other, sample for sample, and NextSource comes once
    // before the one end of the stream.
    static void QueuedSourceFollowsWithoutAGap()
    {
        var recorder = new Recorder();
        var reasons = new List<PlayerFailureReason>();
        using (var player = new Player()) {
            recorder.Attach(player, false);
            player.NextSource += (sender, e) => {
                lock (reasons) {
                    reasons.Add(e.Reason);
                    Expect(recorder.Events(Kind.Eos).Count == 0, "NextSource before the end of the stream");
                }
            };
            player.Volume = 128;
            player.SetTimeBuffering(0);
            player.SetStartMute(0);
            player.Open(s_source);
            player.QueueNext(s_source);
            player.Play();
            Expect(recorder.WaitForEos(), "no end of stream within the limit");
            player.Close();
        }
        lock (reasons) {
            ExpectEqual("None", string.Join(",", reasons), "NextSource reports");
        }
        ExpectEqual(1, recorder.Events(Kind.Eos).Count, "end-of-stream events");
        int bytes;
        short[] output = ReadDeviceStream(out bytes);
        int start = Array.FindIndex(output, s => s != 0);
        if (!Expect(start >= 0 && output.Length >= start + 2 * s_sourcePcm.Length, "the device stream holds both")) {
            return;
        }
        int mismatch = -1;
        for (int i = 0; i < 2 * s_sourcePcm.Length && mismatch < 0; ++i) {
            if (output[start + i] != s_sourcePcm[i % s_sourcePcm.Length]) {
                mismatch = i;
            }
        }
        ExpectEqual(-1, mismatch, "first sample of the device stream that differs from the two sources");
    }

    // A thread collects every millisecond and the handlers collect on the
    // library's threads, for three playbacks; the delegates the library calls
    // and the handlers reachable only through the events must survive, and
    // every callback must still arrive, in order, with the exact samples.
    // The pause between collections matters: Mono stops every thread that has
    // run managed code for each collection, with a signal that cuts a sleep
    // short, and on two cores back-to-back collections leave a sleeping
    // thread no time to go on sleeping, so SDL_Delay in the library's threads
    // would never end.
    static void CallbacksSurviveCollections()
    {
        bool stop = false;
        int collections = 0;
        var collector = new Thread(() => {
            while (!Volatile.Read(ref stop)) {
                GC.Collect();
                GC.WaitForPendingFinalizers();
                new byte[64 * 1024].GetHashCode();
                collections++;
                Thread.Sleep(1);
            }
        });
        collector.Start();
        int before = Collections();
        try {
            for (int cycle = 1; cycle <= 3; ++cycle) {
                string label = "cycle " + cycle + ": ";
                List<Event> playTimes = PlayToEndAndCheck(true, label).Events(Kind.PlayTime);
                if (playTimes.Count > 0) {
                    Expect(playTimes[playTimes.Count - 1].Collections > playTimes[0].Collections,
                           label + "no collection while the play times arrived");
                }
            }
        } finally {
            Volatile.Write(ref stop, true);
            collector.Join();
        }
        Console.WriteLine("       " + (Collections() - before) + " collections, " + collections +
                          " by the collecting thread");
    }

    // Opens and plays on a thread that then ends, so that only a weak
    // reference and the player's own events lead to the Player. Reading is
    // held back while collections run; the Player must survive them, then
    // play to its end and dispose of itself from its end-of-stream handler.
    static void UnreferencedOpenPlayerPlaysOn()
    {
        var recorder = new Recorder();
        var disposedFromEos = new ManualResetEvent(false);
        WeakReference<Player> weak = null;
        RunOnThreadOfItsOwn(() => {
            var player = new Player();
            recorder.Attach(player, false);
            player.EndOfStream += (sender, e) => {
                ((Player)sender).Dispose();
                disposedFromEos.Set();
            };
            player.Volume = 128;
            player.SetPreloadBufferSize(-1);
            player.Open(s_source);
            player.Play();
            weak = new WeakReference<Player>(player);
        });
        for (int i = 0; i < 20; ++i) {
            GC.Collect();
            GC.WaitForPendingFinalizers();
        }
        ExpectEqual("[1,2]", Join(recorder.States()), "states while reading is held back");
        if (!Expect(ResumeReading(weak), "the open player was collected")) {
            return;
        }
        var clock = Stopwatch.StartNew();
        while (!disposedFromEos.WaitOne(0) && clock.ElapsedMilliseconds < HangLimitMs) {
            GC.Collect();
            GC.WaitForPendingFinalizers();
        }
        Expect(disposedFromEos.WaitOne(0), "no end of stream within the limit");
        ExpectEqual("[1,2,4,0]", Join(recorder.States()), "states (closed by Dispose in the end-of-stream handler)");
        ExpectEqual(s_sourcePackets, recorder.Events(Kind.PlayTime).Count, "play-time events");
        ExpectEqual(1, recorder.Events(Kind.Eos).Count, "end-of-stream events");
    }

    // Kept out of line so that the strong reference it takes does not stay
    // in the caller's frame.
    [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.NoInlining)]
    static bool ResumeReading(WeakReference<Player> weak)
    {
        Player player;
        if (weak == null || !weak.TryGetTarget(out player)) {
            return false;
        }
        player.SetPreloadBufferSize(0);
        return true;
    }

    static void UnreferencedClosedPlayerIsDestroyed()
    {
        IntPtr raw = IntPtr.Zero;
        RunOnThreadOfItsOwn(() => {
            var player = new Player();
            player.Volume = 5;
            raw = player.Handle.DangerousGetHandle();
        });
        bool destroyed = false;
        for (int i = 0; i < 200 && !destroyed; ++i) {
            GC.Collect();
            GC.WaitForPendingFinalizers();
            try {
                using (var probe = new Player(new PlayerSafeHandle(raw, false))) {
                    ExpectEqual(5, probe.Volume, "volume of the abandoned player through a second wrapper");
                }
            } catch (PlayerException e) {
                ExpectEqual(-6, e.Code, "result for the finalized handle");
                destroyed = true;
            }
        }
        Expect(destroyed, "the abandoned player was not destroyed after 200 collections");
    }

    // --- Transport and results -------------------------------------------------------

    static void TransportStates()
    {
        var recorder = new Recorder();
        using (var player = new Player()) {
            recorder.Attach(player, false);
            // Nothing is read, so nothing can reach the end while the calls
            // below run on the unpaced device.
            player.SetPreloadBufferSize(-1);
            player.Open(s_source, 5);
            ExpectEqual(PlayerState.Opened, player.State, "after Open");
            player.Play();
            ExpectEqual(PlayerState.Playing, player.State, "after Play");
            player.Play();
            player.Pause();
            ExpectEqual(PlayerState.Paused, player.State, "after Pause");
            player.Pause();
            player.Seek(1500);
            ExpectEqual(PlayerState.Paused, player.State, "after Seek");
            player.Play();
            player.Stop();
            ExpectEqual(PlayerState.Stopped, player.State, "after Stop");
            ExpectEqual(0, player.PlayTime, "play time after Stop");
            player.Play();
            player.Close();
            ExpectEqual(PlayerState.Closed, player.State, "after Close");
            player.Close();
        }
        ExpectEqual("[1,2,3,2,4,2,4,0]", Join(recorder.States()), "states");
        ExpectEqual(0, recorder.Events(Kind.Eos).Count, "end-of-stream events");
    }

    static void ClosedPlayerResults()
    {
        using (var player = new Player()) {
            ExpectEqual(PlayerState.Closed, player.State, "state of a new player");
            ExpectEqual(64, player.Volume, "default volume");
            player.Volume = 500;
            ExpectEqual(128, player.Volume, "volume 500 clamped");
            player.Volume = -3;
            ExpectEqual(0, player.Volume, "volume -3 clamped");
            player.SetPreloadBufferSize(0);
            player.SetTimeBuffering(100);
            player.Close();

            string missing = Path.Combine(s_workDir, "missing \u00e9.wav");
            var cases = new[] {
                Tuple.Create<string, int, string, Action>("Play", -1, "PlayerPlay", () => player.Play()),
                Tuple.Create<string, int, string, Action>("Pause", -1, "PlayerPause", () => player.Pause()),
                Tuple.Create<string, int, string, Action>("Stop", -1, "PlayerStop", () => player.Stop()),
                Tuple.Create<string, int, string, Action>("Seek", -1, "PlayerSeek", () => player.Seek(10)),
                Tuple.Create<string, int, string, Action>("Open missing", -13, "PlayerOpen", () => player.Open(missing)),
                Tuple.Create<string, int, string, Action>("Open missing, 2 s", -13, "PlayerOpenWithTimeout", () => player.Open(missing, 2)),
                Tuple.Create<string, int, string, Action>("Open, time-out -1", -13, "PlayerOpenWithTimeout", () => player.Open(s_source, -1)),
            };
            foreach (var c in cases) {
                ExpectPlayerError(c.Item2, c.Item3, c.Item4, c.Item1 + " when closed");
                ExpectEqual(PlayerState.Closed, player.State, "state after " + c.Item1);
            }
            // No source to measure: the answer is "none", as Python's None.
            ExpectEqual<int?>(null, player.PlayTime, "play time when closed");
            ExpectEqual<int?>(null, player.TotalTime, "total time when closed");

            player.Open(s_source, 20);
            ExpectPlayerError(-1, "PlayerOpen", () => player.Open(s_source), "Open when opened");
            ExpectPlayerError(-1, "PlayerOpenWithTimeout", () => player.Open(s_source, 1), "Open with time-out when opened");
            ExpectEqual(3000, player.TotalTime, "total time");
            ExpectEqual(0, player.PlayTime, "play time when opened");
            ExpectEqual(PlayerState.Opened, player.State, "state after the refused opens");
            player.Close();
            ExpectEqual<int?>(null, player.PlayTime, "play time when closed again");
            ExpectEqual<int?>(null, player.TotalTime, "total time when closed again");
        }
    }

    // What a refused open says: the binding's own finding for a local path,
    // else the library's sentence for its reason.
    static void OpenErrorsSayWhatTheHostCanKnow()
    {
        string missing = Path.Combine(s_workDir, "missing \u00e9.wav");
        string junk = Path.Combine(s_workDir, "junk.mp3");
        var bytes = new byte[16384];
        for (int i = 0; i < bytes.Length; ++i) {
            bytes[i] = (byte)i;
        }
        File.WriteAllBytes(junk, bytes);
        // url, the reason of a SourceFileException (null: a PlayerMediaException), words of the message
        var cases = new[] {
            Tuple.Create(missing, "no such file", new[] { "no such file: " + missing }),
            Tuple.Create(s_workDir, "it is a directory", new[] { "it is a directory: " + s_workDir }),
            Tuple.Create(junk, (string)null, new[] { "not a media file" }),
            Tuple.Create("file:" + missing, (string)null, new[] { "The file does not exist." }),
        };
        using (var player = new Player()) {
            foreach (var c in cases) {
                foreach (bool withTimeout in new[] { false, true }) {
                    string what = "open " + c.Item1 + (withTimeout ? " with a time-out" : "");
                    string function = withTimeout ? "PlayerOpenWithTimeout" : "PlayerOpen";
                    try {
                        if (withTimeout) {
                            player.Open(c.Item1, 2);
                        } else {
                            player.Open(c.Item1);
                        }
                        s_problems.Add(what + ": no exception");
                    } catch (PlayerException e) {
                        var file = e as SourceFileException;
                        ExpectEqual(-13, e.Code, what + ": code");
                        ExpectEqual(function, e.Function, what + ": function");
                        ExpectEqual(c.Item2, file != null ? file.Reason : null, what + ": reason");
                        if (file != null) {
                            ExpectEqual(c.Item1, file.Path, what + ": path");
                        }
                        foreach (string word in c.Item3) {
                            Expect(e.Message.Contains(word), what + ": message '" + e.Message + "' lacks '" + word + "'");
                        }
                    }
                }
            }
        }
    }

    // Each refused open carries the library's reason, made real: a missing
    // file, junk, an unknown scheme, a refused port, a held device; and the
    // same player's next good open has none.
    static void RefusedOpensCarryTheirReason()
    {
        string junk = Path.Combine(s_workDir, "junk-again.mp3");
        var bytes = new byte[16384];
        for (int i = 0; i < bytes.Length; ++i) {
            bytes[i] = (byte)i;
        }
        File.WriteAllBytes(junk, bytes);
        var listener = new System.Net.Sockets.TcpListener(System.Net.IPAddress.Loopback, 0);
        listener.Start();
        int port = ((System.Net.IPEndPoint)listener.LocalEndpoint).Port;
        listener.Stop();
        var cases = new[] {
            Tuple.Create(Path.Combine(s_workDir, "missing.wav"), PlayerFailureReason.NoSuchFile),
            Tuple.Create(junk, PlayerFailureReason.NotMedia),
            Tuple.Create("nosuchscheme://x/y", PlayerFailureReason.SchemeNotPlayed),
            Tuple.Create("http://127.0.0.1:" + port + "/x.wav", PlayerFailureReason.ConnectionRefused),
        };
        using (var player = new Player()) {
            foreach (var c in cases) {
                try {
                    player.Open(c.Item1, 2);
                    s_problems.Add(c.Item1 + ": opened");
                } catch (PlayerMediaException e) {
                    ExpectEqual(c.Item2, e.FailureReason, c.Item1 + ": reason of the exception");
                    int detail;
                    ExpectEqual(c.Item2, player.GetLastError(out detail), c.Item1 + ": GetLastError");
                    ExpectEqual(0, detail, c.Item1 + ": detail");
                }
                player.Open(s_source);
                int none;
                ExpectEqual(PlayerFailureReason.None, player.GetLastError(out none), c.Item1 + ": after a good open");
                using (var second = new Player()) {
                    try {
                        second.Open(s_source);
                        s_problems.Add("a second player opened the held device");
                    } catch (PlayerMediaException e) {
                        ExpectEqual(PlayerFailureReason.DeviceHeld, e.FailureReason, "second player");
                    }
                }
                player.Close();
            }
        }
        // Tags: the test file's, as ffmpeg wrote them; none when closed.
        string taggedFile = Path.Combine(s_workDir, "tagged.flac");
        RunTool("ffmpeg", "-nostdin -hide_banner -loglevel error -y -f lavfi -i sine=d=0.5 " +
                          "-metadata \"title=T\u00eftle \u6771\u4eac\" \"" + taggedFile + "\"");
        using (var tagged = new Player()) {
            ExpectEqual<string>(null, tagged.GetTag("title"), "a tag when closed");
            tagged.Open(taggedFile);
            ExpectEqual("T\u00eftle \u6771\u4eac", tagged.GetTag("TITLE"), "the title");
            ExpectEqual<string>(null, tagged.GetTag("composer"), "a tag the file lacks");
        }
        // The queued audio: none when closed, nothing read before Play; a
        // buffering handler attaches and detaches.
        using (var buffered = new Player()) {
            EventHandler<PlayerBufferingEventArgs> onBuffering = (sender, e) => { };
            buffered.BufferingChanged += onBuffering;
            ExpectEqual<int?>(null, buffered.BufferedTime, "buffered time when closed");
            buffered.Open(s_source);
            ExpectEqual<int?>(0, buffered.BufferedTime, "buffered time before Play");
            buffered.BufferingChanged -= onBuffering;
        }
        var texts = new HashSet<string>();
        foreach (PlayerFailureReason reason in Enum.GetValues(typeof(PlayerFailureReason))) {
            Expect(texts.Add(Player.ErrorText(reason)), "the sentence of " + reason + " is another's too");
        }
        ExpectEqual("Unknown reason.", Player.ErrorText((PlayerFailureReason)999), "an unknown reason");
    }

    // The MetadataChanged event from a small ICY server on 127.0.0.1: a 20 s
    // MP3 as a live stream, a block every 16000 bytes, a new title every 5
    // blocks. The station's name once, each title once, in order; a player
    // without a handler does not ask for the metadata.
    static void RadioTitles()
    {
        string mp3 = Path.Combine(s_workDir, "radio-20s.mp3");
        RunTool("ffmpeg", "-nostdin -hide_banner -loglevel error -y -f lavfi -i sine=d=20 " +
                          "-c:a libmp3lame -b:a 128k -write_xing 0 \"" + mp3 + "\"");
        byte[] body = File.ReadAllBytes(mp3);
        var asked = new List<bool>();
        var listener = new System.Net.Sockets.TcpListener(System.Net.IPAddress.Loopback, 0);
        listener.Start();
        int port = ((System.Net.IPEndPoint)listener.LocalEndpoint).Port;
        var server = new Thread(() => {
            try {
                for (;;) {
                    using (var client = listener.AcceptTcpClient())
                    using (var stream = client.GetStream()) {
                        var request = new StringBuilder();
                        var one = new byte[1];
                        while (!request.ToString().EndsWith("\r\n\r\n") && stream.Read(one, 0, 1) == 1) {
                            request.Append((char)one[0]);
                        }
                        bool icy = request.ToString().ToLowerInvariant().Contains("icy-metadata: 1");
                        lock (asked) {
                            asked.Add(icy);
                        }
                        string headers = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name: C# radio\r\n" +
                                         (icy ? "icy-metaint: 16000\r\n" : "") + "\r\n";
                        try {
                            byte[] head = Encoding.ASCII.GetBytes(headers);
                            stream.Write(head, 0, head.Length);
                            for (int block = 0; block * 16000 < body.Length; ++block) {
                                stream.Write(body, block * 16000, Math.Min(16000, body.Length - block * 16000));
                                if (icy) {
                                    byte[] text = Encoding.UTF8.GetBytes("StreamTitle='C# radio, part " + (block / 5 + 1) + "';");
                                    var meta = new byte[1 + (text.Length + 15) / 16 * 16];
                                    meta[0] = (byte)((text.Length + 15) / 16);
                                    Array.Copy(text, 0, meta, 1, text.Length);
                                    stream.Write(meta, 0, meta.Length);
                                }
                                Thread.Sleep(125); // eight times the audio's pace
                            }
                        } catch (IOException) {
                        }
                    }
                }
            } catch (System.Net.Sockets.SocketException) {
            } catch (ObjectDisposedException) {
            } catch (InvalidOperationException) { // the listener stopped
            }
        });
        server.IsBackground = true;
        server.Start();
        string url = "http://127.0.0.1:" + port + "/live";
        var seen = new List<string>();
        using (var player = new Player()) {
            var ended = new ManualResetEvent(false);
            player.EndOfStream += (sender, e) => ended.Set();
            player.MetadataChanged += (sender, e) => {
                lock (seen) {
                    seen.Add(e.Key + "=" + e.Value);
                }
            };
            player.Open(url, 5);
            player.Play();
            Expect(ended.WaitOne(HangLimitMs), "the radio did not end");
        }
        lock (seen) {
            ExpectEqual("icy-name=C# radio|StreamTitle=C# radio, part 1|StreamTitle=C# radio, part 2|" +
                            "StreamTitle=C# radio, part 3|StreamTitle=C# radio, part 4",
                        string.Join("|", seen.ToArray()), "metadata");
        }
        using (var quiet = new Player()) {
            quiet.Open(url, 5);
        }
        listener.Stop();
        lock (asked) {
            ExpectEqual("True,False", string.Join(",", asked.ConvertAll(a => a.ToString()).ToArray()),
                        "asked for ICY: with a handler, without one");
        }
    }

    static void SecondOpenFails()
    {
        var recorder = new Recorder();
        using (var first = new Player())
        using (var second = new Player()) {
            recorder.Attach(first, false);
            first.Volume = 128;
            first.SetTimeBuffering(0);
            first.Open(s_source);
            ExpectPlayerError(-13, "PlayerOpen", () => second.Open(s_source), "second player's open");
            ExpectEqual(PlayerState.Closed, second.State, "second player's state");
            first.Play();
            Expect(recorder.WaitForEos(), "the first player did not reach its end");
            first.Close();
            CheckDeviceStream("first player: ");
            second.Open(s_source);
            ExpectEqual(PlayerState.Opened, second.State, "second player after the first closed");
        }
    }

    // Every member of a wrapper whose handle another wrapper destroyed.
    static void DestroyedHandleAnswersHandleError()
    {
        var owner = new Player();
        var other = new Player(new PlayerSafeHandle(owner.Handle.DangerousGetHandle(), false));
        IntPtr raw = owner.Handle.DangerousGetHandle();
        owner.Dispose();
        var cases = new[] {
            Tuple.Create<string, Action>("PlayerOpen", () => other.Open(s_source)),
            Tuple.Create<string, Action>("PlayerOpenWithTimeout", () => other.Open(s_source, 3)),
            Tuple.Create<string, Action>("PlayerClose", () => other.Close()),
            Tuple.Create<string, Action>("PlayerPlay", () => other.Play()),
            Tuple.Create<string, Action>("PlayerPause", () => other.Pause()),
            Tuple.Create<string, Action>("PlayerStop", () => other.Stop()),
            Tuple.Create<string, Action>("PlayerSeek", () => other.Seek(0)),
            Tuple.Create<string, Action>("PlayerSetVolume", () => other.Volume = 1),
            Tuple.Create<string, Action>("PlayerGetVolume", () => other.Volume.GetHashCode()),
            Tuple.Create<string, Action>("PlayerGetPlayTime", () => other.PlayTime.GetHashCode()),
            Tuple.Create<string, Action>("PlayerGetTotalTime", () => other.TotalTime.GetHashCode()),
            Tuple.Create<string, Action>("PlayerGetState", () => other.State.GetHashCode()),
            Tuple.Create<string, Action>("PlayerSetPreloadBufferSize", () => other.SetPreloadBufferSize(1)),
            Tuple.Create<string, Action>("PlayerSetTimeBuffering", () => other.SetTimeBuffering(1)),
            // The callbacks are registered when a wrapper is made.
            Tuple.Create<string, Action>("PlayerSetStateCallback", () => new Player(new PlayerSafeHandle(raw, false))),
        };
        foreach (var c in cases) {
            ExpectPlayerError(-6, c.Item1, c.Item2, c.Item1 + " on a destroyed handle");
        }
        other.Dispose(); // does not own the handle: nothing to destroy, nothing thrown
        ExpectThrows<ArgumentException>(() => new Player(new PlayerSafeHandle(IntPtr.Zero, false)), "wrapping handle 0");
        ExpectThrows<ArgumentException>(() => new Player(owner.Handle), "wrapping a released handle");
    }

    static void DisposedPlayerThrows()
    {
        var recorder = new Recorder();
        var player = new Player();
        recorder.Attach(player, false);
        player.Open(s_source);
        player.Play();
        player.Dispose();
        ExpectEqual("[1,2,4,0]", Join(recorder.States()), "states reported by Dispose of a playing player");
        Expect(player.Handle.IsClosed, "handle not closed after Dispose");
        player.Dispose();
        var members = new[] {
            Tuple.Create<string, Action>("Open", () => player.Open(s_source)),
            Tuple.Create<string, Action>("Open with time-out", () => player.Open(s_source, 1)),
            Tuple.Create<string, Action>("Close", () => player.Close()),
            Tuple.Create<string, Action>("Play", () => player.Play()),
            Tuple.Create<string, Action>("Pause", () => player.Pause()),
            Tuple.Create<string, Action>("Stop", () => player.Stop()),
            Tuple.Create<string, Action>("Seek", () => player.Seek(0)),
            Tuple.Create<string, Action>("Volume set", () => player.Volume = 3),
            Tuple.Create<string, Action>("Volume get", () => player.Volume.GetHashCode()),
            Tuple.Create<string, Action>("PlayTime", () => player.PlayTime.GetHashCode()),
            Tuple.Create<string, Action>("TotalTime", () => player.TotalTime.GetHashCode()),
            Tuple.Create<string, Action>("State", () => player.State.GetHashCode()),
            Tuple.Create<string, Action>("SetPreloadBufferSize", () => player.SetPreloadBufferSize(1)),
            Tuple.Create<string, Action>("SetTimeBuffering", () => player.SetTimeBuffering(1)),
        };
        foreach (var m in members) {
            ExpectThrows<ObjectDisposedException>(m.Item2, m.Item1 + " after Dispose");
        }
        // The device was given back.
        using (var next = new Player()) {
            next.Open(s_source);
        }
    }

    // Relative names, as a user types them, of copies of the source: FFmpeg
    // would take each for a URL, or parse its "?" and "#". Each must play
    // the source's exact samples. A FileInfo is a path also when no such
    // file exists.
    static void NamesThatLookLikeUrls()
    {
        string before = Environment.CurrentDirectory;
        Environment.CurrentDirectory = s_workDir;
        try {
            foreach (string name in new[] { "Intro: Live.wav", "a?b#c%41.wav", "http:t\u00f6ne.wav", "file:x.wav" }) {
                if (name.IndexOfAny(Path.GetInvalidFileNameChars()) >= 0) {
                    continue; // ":" and "?" are no part of a Windows file name
                }
                File.Copy(s_source, name, true);
                foreach (bool asFileInfo in new[] { false, true }) {
                    string label = (asFileInfo ? "FileInfo " : "string ") + name + ": ";
                    using (var player = new Player()) {
                        var ended = new ManualResetEvent(false);
                        player.EndOfStream += (sender, e) => ended.Set();
                        player.Volume = 128;
                        player.SetTimeBuffering(0);
                        if (asFileInfo) {
                            player.Open(new FileInfo(name));
                        } else {
                            player.Open(name);
                        }
                        player.Play();
                        Expect(ended.WaitOne(TimeSpan.FromSeconds(60)), label + "no end of stream within the limit");
                        player.Close();
                    }
                    CheckDeviceStream(label);
                }
            }
            using (var player = new Player()) {
                var missing = new FileInfo("http:" + Path.DirectorySeparatorChar + "127.0.0.1:1.wav");
                try {
                    player.Open(missing);
                    s_problems.Add("open a missing FileInfo: no exception");
                } catch (SourceFileException e) {
                    ExpectEqual("no such file", e.Reason, "a missing FileInfo that looks like a URL: reason");
                }
            }
        } finally {
            Environment.CurrentDirectory = before;
        }
    }

    static void BadPaths()
    {
        using (var player = new Player()) {
            ExpectThrows<ArgumentNullException>(() => player.Open((string)null), "Open(null)");
            ExpectThrows<ArgumentNullException>(() => player.Open((string)null, 1), "Open(null, 1)");
            ExpectThrows<ArgumentNullException>(() => player.Open((FileInfo)null), "Open((FileInfo)null)");
            // Without the check the library would open the path before the zero.
            ExpectThrows<ArgumentException>(() => player.Open(s_source + "\0.txt"), "Open with a zero character");
            ExpectEqual(PlayerState.Closed, player.State, "state");
        }
    }

    // Handlers that throw on the calling thread (state) and on the device
    // thread (play time): the exceptions go to CallbackException, the calls
    // return normally and the playback reaches its end.
    static void ThrowingHandler()
    {
        int reported = 0;
        int wrongArguments = 0;
        var recorder = new Recorder();
        EventHandler<PlayerCallbackExceptionEventArgs> onException = (sender, e) => {
            Interlocked.Increment(ref reported);
            if (e.Player == null || !(e.Exception is ApplicationException)) {
                Interlocked.Increment(ref wrongArguments);
            }
        };
        Player.CallbackException += onException;
        try {
            using (var player = new Player()) {
                player.StateChanged += (sender, e) => {
                    throw new ApplicationException("state " + e.State);
                };
                player.PlayTimeChanged += (sender, e) => {
                    throw new ApplicationException("play time " + e.Milliseconds);
                };
                recorder.Attach(player, false);
                player.SetTimeBuffering(0);
                player.Open(s_source);
                player.Play();
                Expect(recorder.WaitForEos(), "no end of stream within the limit");
                player.Close();
            }
        } finally {
            Player.CallbackException -= onException;
        }
        // The recorder's handlers come after the throwing ones, so an
        // exception stops the rest of that event's handlers but nothing else.
        ExpectEqual(4 + s_sourcePackets, reported, "exceptions reported (4 states, one per frame)");
        ExpectEqual(0, wrongArguments, "reports without the player or with another exception");
        ExpectEqual(1, recorder.Events(Kind.Eos).Count, "end-of-stream events");
    }

    // --- Process exit ----------------------------------------------------------------

    // A child process returns from Main while its player plays: the library's
    // threads must not call into a runtime that is shutting down.
    // The choice is internal to the binding; reached by reflection, it is
    // checked here for both bitnesses whatever this process's own is.
    static void WindowsDllForBitness()
    {
        MethodInfo choose = typeof(Player).Assembly.GetType("Velqo.NativeBinding")
            .GetMethod("WindowsDllPath", BindingFlags.NonPublic | BindingFlags.Static);
        if (!Expect(choose != null, "NativeBinding.WindowsDllPath exists")) {
            return;
        }
        string app = Path.Combine(s_workDir, "app");
        var cases = new[] { new { PointerSize = 4, Directory = "x86" }, new { PointerSize = 8, Directory = "x64" } };
        foreach (var c in cases) {
            ExpectEqual(Path.Combine(app, c.Directory, "velqoplayer.dll"),
                        (string)choose.Invoke(null, new object[] { app, c.PointerSize }),
                        "the DLL of a process with " + c.PointerSize + "-byte pointers");
        }
    }

    static void ExitWhilePlaying()
    {
        string mono = Process.GetCurrentProcess().MainModule.FileName;
        string self = Assembly.GetExecutingAssembly().Location;
        var info = new ProcessStartInfo(mono, "\"" + self + "\" --exit-while-playing \"" + s_source + "\"");
        info.UseShellExecute = false;
        info.RedirectStandardOutput = true;
        info.RedirectStandardError = true;
        info.EnvironmentVariables["SDL_DISKAUDIOFILE"] = Path.Combine(s_workDir, "child-device.raw");
        // Paced like a sound card, so the source is still playing at the exit.
        info.EnvironmentVariables["SDL_DISKAUDIODELAY"] = "23";
        using (Process child = Process.Start(info)) {
            // Read on threads of their own: a hung child keeps its pipes open.
            string stdout = null;
            string stderr = null;
            var outputReader = new Thread(() => stdout = child.StandardOutput.ReadToEnd());
            var errorReader = new Thread(() => stderr = child.StandardError.ReadToEnd());
            outputReader.Start();
            errorReader.Start();
            if (!child.WaitForExit(HangLimitMs)) {
                child.Kill();
                child.WaitForExit();
                s_problems.Add("the child hung at exit");
            } else {
                ExpectEqual(0, child.ExitCode, "child's exit status");
            }
            outputReader.Join();
            errorReader.Join();
            Expect(stdout.Contains("exiting while playing"), "child output: " + stdout.Trim() + " " + stderr);
        }
    }

    static int ExitWhilePlayingChild(string source)
    {
        int playTimes = 0;
        var player = new Player();
        player.StateChanged += (sender, e) => { };
        player.ReadTimeChanged += (sender, e) => { };
        player.EndOfStream += (sender, e) => { };
        player.PlayTimeChanged += (sender, e) => Interlocked.Increment(ref playTimes);
        player.Open(source);
        player.Play();
        if (!WaitUntil(() => Volatile.Read(ref playTimes) >= 5, HangLimitMs) || player.State != PlayerState.Playing) {
            Console.WriteLine("the child's player did not play");
            return 3;
        }
        Console.WriteLine("exiting while playing");
        return 0;
    }
}
