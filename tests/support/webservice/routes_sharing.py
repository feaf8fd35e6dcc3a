"""Sharing: the signed-in user's shared places and routes, and the category tree.

Routes:
  GET    /categories                  the tree in state["categories"] (default a small two-level tree)
  POST   /shared/pois, /shared/routes a new shared item: {id, localId, title, updatedAt}
  GET    /shared/pois/{id}            the stored detail record, 404 when unknown
  PUT    /shared/pois/{id}            replaces the stored record, 404 when unknown
  DELETE /shared/pois/{id}            204, 404 when unknown
  (the same four for /shared/routes/{id})

Every /shared route wants "Authorization: Bearer <token>" and answers 401 {"code": "UNAUTHORIZED"} without one.

State (all optional):
  "answers":          a list of [status, body]; each /shared request takes the first one instead of the normal
                      answer, until the list is empty (bodies that are strings are sent as they are)
  "rejectTokens":     access tokens answered 401 {"code": "UNAUTHORIZED"}
  "revoked":          true: every /shared request is answered 401 {"code": "SESSION_REVOKED"}
  "categories":       the body of GET /categories; "categoriesAnswer": [status, body] instead
  "updatedAt":        the updatedAt text of confirmations (default with milliseconds)
  "pois", "routes":   the stored records by id (kept by the routes; a test may seed them)
"""
import uuid

# Beside fake_web_service.py, whose folder is on the import path.
from bearer_area import authorise, scripted_answer

DEFAULT_CATEGORIES = {
    "version": "2024-06",
    "categories": [
        {"id": "food", "slug": "food", "name": {"zh-Hant": "美食", "en": "Food"}, "iconSymbolName": "fork.knife",
         "sortOrder": 2, "isActive": True,
         "children": [{"id": "cafe", "parentId": "food", "slug": "cafe", "name": {"zh-Hant": "咖啡廳"},
                       "sortOrder": 1, "isActive": True}]},
        {"id": "nature", "slug": "nature", "name": {"zh-Hant": "自然", "en": "Nature"}, "iconSymbolName": "leaf.fill",
         "sortOrder": 1, "isActive": True, "children": []},
    ],
}


def _confirmation(record, state):
    return {"id": record["id"], "localId": record.get("localId", ""), "title": record.get("title", ""),
            "updatedAt": state.get("updatedAt", "2025-01-02T03:04:05.678Z")}


def _shared(kind, action):
    def handler(request, state):
        denied = authorise(request, state)
        if denied:
            return denied
        scripted = scripted_answer(state)
        if scripted:
            return scripted
        store = state.setdefault(kind, {})
        item_id = request.params.get("id")
        if action == "create":
            body = dict(request.json or {})
            body["id"] = body.get("id") or "%s-%s" % (kind[:-1], uuid.uuid4().hex[:10])
            store[body["id"]] = body
            return 201, _confirmation(body, state)
        if item_id not in store:
            return 404, {"status": 404, "code": "NOT_FOUND", "title": "Not Found"}
        if action == "get":
            return 200, store[item_id]
        if action == "update":
            body = dict(request.json or {})
            body["id"] = item_id
            body.setdefault("localId", store[item_id].get("localId", ""))
            store[item_id] = body
            return 200, _confirmation(body, state)
        del store[item_id]
        return 204, b""
    return handler


def _categories(request, state):
    if "categoriesAnswer" in state:
        return tuple(state["categoriesAnswer"])
    return 200, state.get("categories", DEFAULT_CATEGORIES)


def register(service):
    service.route("GET", "/categories", _categories)
    for kind in ("pois", "routes"):
        service.route("POST", "/shared/" + kind, _shared(kind, "create"))
        service.route("GET", "/shared/" + kind + "/{id}", _shared(kind, "get"))
        service.route("PUT", "/shared/" + kind + "/{id}", _shared(kind, "update"))
        service.route("DELETE", "/shared/" + kind + "/{id}", _shared(kind, "delete"))
