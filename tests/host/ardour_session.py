#!/usr/bin/python3
"""A real host keeps a transcription in its session: Ardour 7, headless (its Lua session tool).

Usage: ardour_session.py TONESCRIBE_HOST BUNDLE AUDIO_FILE WORK_FOLDER

Our headless host transcribes AUDIO_FILE and writes the plug-in's state. Ardour creates a session
holding the VST3 on a track and saves it; the script puts that state into the session file as
the plug-in's chunk; Ardour opens the session (creating the plug-in and restoring the state),
runs it for a moment and saves it again, which asks the plug-in for its state. The state saved
must be the state given, byte for byte (a restored take saves exactly as it was read). A state
of a newer version must come back as the defaults, so the check cannot pass by Ardour keeping
the chunk without asking the plug-in.
"""
import base64
import os
import re
import shutil
import struct
import subprocess
import sys

LUA = "/usr/bin/ardour7-lua"
SCANNER = "/usr/lib/ardour7/ardour-vst3-scanner"


def parse_preset(blob):
    # Ardour keeps a VST3 state in the VST3 preset layout: a header, the chunks, a list of them.
    assert blob[:4] == b"VST3", "not a VST3 preset chunk"
    version, = struct.unpack_from("<i", blob, 4)
    class_id = blob[8:40]
    list_at, = struct.unpack_from("<q", blob, 40)
    assert blob[list_at:list_at + 4] == b"List"
    count, = struct.unpack_from("<i", blob, list_at + 4)
    chunks = {}
    for i in range(count):
        at = list_at + 8 + i * 20
        offset, size = struct.unpack_from("<qq", blob, at + 4)
        chunks[blob[at:at + 4]] = blob[offset:offset + size]
    return version, class_id, chunks


def build_preset(version, class_id, chunks):
    body, table, position = b"", [], 48
    for key, data in chunks.items():
        table.append((key, position, len(data)))
        body += data
        position += len(data)
    out = b"VST3" + struct.pack("<i", version) + class_id + struct.pack("<q", position) + body
    out += b"List" + struct.pack("<i", len(table))
    for key, offset, size in table:
        out += key + struct.pack("<qq", offset, size)
    return out


def session_chunk(path):
    text = open(path).read()
    match = re.search(r"<chunk>([^<]*)</chunk>", text)
    assert match, "no plug-in chunk in " + path
    return text, match


def component_of(path):
    _, match = session_chunk(path)
    return parse_preset(base64.b64decode(match.group(1)))[2][b"Comp"]


def put_component(path, component):
    text, match = session_chunk(path)
    version, class_id, chunks = parse_preset(base64.b64decode(match.group(1)))
    chunks[b"Comp"] = component
    encoded = base64.b64encode(build_preset(version, class_id, chunks)).decode()
    open(path, "w").write(text[:match.start(1)] + encoded + text[match.end(1):])


def run_lua(env, work, script):
    path = os.path.join(work, "script.lua")
    open(path, "w").write(script)
    result = subprocess.run([LUA, path], env=env, capture_output=True, text=True, timeout=300)
    output = result.stdout + result.stderr
    if result.returncode != 0 or "Error:" in output:
        sys.exit("ardour7-lua failed:\n" + output)
    return output


START = """
AudioEngine:set_backend ("None (Dummy)", "", "")
AudioEngine:set_sample_rate (48000)
AudioEngine:start (false)
"""


def main():
    host, bundle, audio, work = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    home = os.path.join(work, "home")
    os.makedirs(os.path.join(home, ".vst3"))
    os.symlink(os.path.abspath(bundle), os.path.join(home, ".vst3", "Tonescribe.vst3"))
    env = dict(os.environ, HOME=home, XDG_CACHE_HOME=os.path.join(home, ".cache"),
               XDG_CONFIG_HOME=os.path.join(home, ".config"))
    # The Lua session has no GUI: without a display the plug-in writes its messages to the
    # standard error stream instead of opening alert windows that nothing would serve.
    env.pop("DISPLAY", None)

    state = os.path.join(work, "state.bin")
    subprocess.run([host, "save-state", bundle, audio, state, "--rate", "48000"], check=True, env=env, timeout=300)
    transcribed = open(state, "rb").read()
    newer = bytearray(transcribed)
    newer[4] = 99  # the major version

    # Ardour finds the plug-in through the cache its scanner writes.
    subprocess.run([SCANNER, "-f", os.path.join(home, ".vst3", "Tonescribe.vst3")], check=True, env=dict(
        env, LD_LIBRARY_PATH="/usr/lib/ardour7"), capture_output=True, timeout=300)

    created = os.path.join(work, "created")
    output = run_lua(env, work, START + f"""
assert (create_session ("{created}", "recall", 48000))
local track = Session:new_audio_track (2, 2, nil, 1, "Take", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
local plugin = ARDOUR.LuaAPI.new_plugin (Session, "Tonescribe", ARDOUR.PluginType.VST3, "")
assert (not plugin:isnil (), "Tonescribe not found")
assert (track:add_processor_by_index (plugin, 0, nil, true))
Session:save_state ("", false, false, false, false, false)
close_session ()
print ("created")
""")
    assert "created" in output, output

    results = {}
    for name, component in (("transcribed", transcribed), ("newer", bytes(newer))):
        folder = os.path.join(work, name)
        shutil.copytree(created, folder)
        session_file = os.path.join(folder, "recall.ardour")
        put_component(session_file, component)
        # A session created first fills Ardour's plug-in list, which opening a session needs.
        run_lua(env, work, START + f"""
assert (create_session ("{os.path.join(work, name + '-first')}", "first", 48000))
for p in ARDOUR.LuaAPI.list_plugins ():iter () do end
close_session ()
assert (load_session ("{folder}", "recall"))
ARDOUR.LuaAPI.usleep (1000000)
Session:save_state ("", false, false, false, false, false)
close_session ()
""")
        results[name] = component_of(session_file)

    if results["transcribed"] != transcribed:
        sys.exit("the session reopened with another state: %d bytes against %d" % (len(results["transcribed"]), len(transcribed)))
    if results["newer"] == bytes(newer) or len(results["newer"]) > 1000:
        sys.exit("a state of a newer version did not come back as the defaults")
    print("Ardour reopened the session with the transcription: %d bytes, byte for byte" % len(transcribed))


if __name__ == "__main__":
    main()
