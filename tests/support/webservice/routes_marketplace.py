"""Marketplace: details and installs of places and routes other users published, and the map query.

Routes:
  GET  /marketplace/routes/{id}          the record in state["routes"][id], 404 when unknown
  GET  /marketplace/pois/{id}            the record in state["pois"][id], 404 when unknown
  POST /marketplace/routes/{id}/install  {localCopyId, route, alreadyInstalled}
  POST /marketplace/pois/{id}/install    {localCopyId, poi, alreadyInstalled}
  GET  /marketplace/map                  state["map"] (default an empty page); "mapByCategory": {categoryId: page}
  GET  /covers/{name}                    public (no token): the bytes base64-coded in state["covers"][name], 404 else

Every route wants "Authorization: Bearer <token>" and answers 401 {"code": "UNAUTHORIZED"} without one.

State (all optional):
  "answers":      a list of [status, body]; each request takes the first one instead of the normal answer
  "rejectTokens": access tokens answered 401 {"code": "UNAUTHORIZED"}
  "revoked":      true: every request is answered 401 {"code": "SESSION_REVOKED"}
  "routes", "pois": the records by id
  "covers":       cover images by name, base64
"""
import base64

# Beside fake_web_service.py, whose folder is on the import path.
from bearer_area import authorise, scripted_answer


def _item(kind, install):
    key = "route" if kind == "routes" else "poi"

    def handler(request, state):
        denied = authorise(request, state)
        if denied:
            return denied
        scripted = scripted_answer(state)
        if scripted:
            return scripted
        record = state.get(kind, {}).get(request.params.get("id"))
        if record is None:
            return 404, {"status": 404, "code": "NOT_FOUND", "title": "Not Found"}
        if not install:
            return 200, record
        if state.get("dropInstalls"):
            state["droppedInstalls"] = state.get("droppedInstalls", 0) + 1
            return None
        installed = state.setdefault("installed", [])
        already = record["id"] in installed
        installed.append(record["id"])
        state["installed"] = installed
        return 200, {"localCopyId": "copy-" + record["id"], key: record, "alreadyInstalled": already}
    return handler


def _map(request, state):
    denied = authorise(request, state)
    if denied:
        return denied
    scripted = scripted_answer(state)
    if scripted:
        return scripted
    pages = state.get("mapByCategory") or {}
    category = request.query.get("categoryId") if isinstance(request.query, dict) else None
    if isinstance(category, list):
        category = category[0] if category else None
    if category in pages:
        return 200, pages[category]
    return 200, state.get("map", {"bbox": [], "count": 0, "truncated": False, "pois": [], "routes": []})


def _cover(request, state):
    coded = (state.get("covers") or {}).get(request.params.get("name"))
    if coded is None:
        return 404, b"not found", {"Content-Type": "text/plain"}
    return 200, base64.b64decode(coded), {"Content-Type": "application/octet-stream"}


def register(service):
    for kind in ("routes", "pois"):
        service.route("GET", "/marketplace/" + kind + "/{id}", _item(kind, False))
        service.route("POST", "/marketplace/" + kind + "/{id}/install", _item(kind, True))
    service.route("GET", "/marketplace/map", _map)
    service.route("GET", "/covers/{name}", _cover)
