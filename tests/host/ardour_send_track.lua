-- What both Ardour sessions start from, loaded with dofile: the check and wait helpers, and a
-- session on the dummy backend (whose capture ports carry sine waves) with a stereo track that
-- listens to them and has "Pelora Send" at the top of its chain.

local common = {}

-- Prints one line; the first failure ends the run with status 1.
function common.check(condition, what)
  print((condition and "ok: " or "FAIL: ") .. what)
  if not condition then os.exit(1) end
end

function common.seconds(s) ARDOUR.LuaAPI.usleep(math.floor(s * 1000000)) end

-- Looks at CONDITION every 10 ms for up to LIMIT seconds; true as soon as it holds.
function common.wait_until(condition, limit)
  for _ = 1, math.ceil(limit / 0.01) do
    if condition() then return true end
    common.seconds(0.01)
  end
  return condition()
end

-- A new session NAME in DIR with the track TRACK on it; returns the track.
function common.send_track(dir, name, track_name)
  local check = common.check
  local backend = AudioEngine:set_backend("None (Dummy)", "", "")
  check(backend ~= nil, "the dummy backend is chosen")
  backend:set_device_name("Sine Wave")
  check(create_session(dir, name, 48000) ~= nil, "a session is created in " .. dir)

  -- Ardour patches a new track from its auto-connect thread, and a port's connections must not
  -- change from two threads at once: a change made beside that thread's can leave a port whose
  -- count of connections no longer matches its list, and Ardour then crashes in its port teardown
  -- when the session closes. So Ardour patches the outputs alone (to the master bus), and the
  -- inputs are patched here once it has done so, as a user patches a track Ardour has just added.
  local track = Session:new_audio_track(2, 2, nil, 1, track_name, -1, ARDOUR.TrackMode.Normal,
                                        false):front()
  check(track ~= nil, "a stereo track is added")
  check(common.wait_until(function()
    return track:output():audio(0):connected() and track:output():audio(1):connected()
  end, 10), "Ardour connects the track's outputs")
  track:input():audio(0):connect("system:capture_1")
  track:input():audio(1):connect("system:capture_2")
  check(track:input():audio(0):connected_to("system:capture_1")
        and track:input():audio(1):connected_to("system:capture_2"),
        "the track listens to the first two capture ports")
  track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput,
                                       PBD.GroupControlDisposition.NoGroup)

  local proc = ARDOUR.LuaAPI.new_plugin(Session, "Pelora Send", ARDOUR.PluginType.VST3, "")
  check(not proc:isnil(), "Ardour instantiates Pelora Send")
  check(track:add_processor_by_index(proc, 0, nil, true) == 0, "the plug-in goes onto the track")
  return track
end

return common
