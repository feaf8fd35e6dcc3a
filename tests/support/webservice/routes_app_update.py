"""App update check: GET /app/latest?platform=<p>.

State:
  "latest": {platform: {...LatestVersion JSON...}}  the answer per platform (absent: 404)
  "raw":    text sent as it is with status 200 (for malformed answers), overrides "latest"
  "status": a status code to answer with instead (with an error body)
"""


def latest(request, state):
    if "status" in state:
        return state["status"], {"error": "scripted failure"}
    if "raw" in state:
        return 200, state["raw"], {"Content-Type": "application/json"}
    platform = request.query.get("platform", "")
    answer = state.get("latest", {}).get(platform)
    if answer is None:
        return 404, {"error": "no release for this platform"}
    return 200, answer


def register(service):
    service.route("GET", "/app/latest", latest)
