# Starts and answers one JSON line: the start-up anchor.
import json
import sys

line = sys.stdin.readline()
message = json.loads(line)
sys.stdout.write(json.dumps({"id": message["id"], "resolve": {"publicStorage": "granted"}}) + "\n")
sys.stdout.flush()
