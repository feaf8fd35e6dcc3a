"""What the signed-in areas of the fake (sharing, marketplace) share: the bearer check with its scripted
rejections and revocation, and the queue of scripted answers that stand in for the normal ones."""
import threading

_lock = threading.Lock()


def authorise(request, state):
    """None when the request may go on; else the 401 answer (revoked session, no token, or a rejected one)."""
    auth = request.headers.get("authorization", "")
    if state.get("revoked"):
        return 401, {"status": 401, "code": "SESSION_REVOKED", "detail": "signed in elsewhere"}
    if not auth.startswith("Bearer ") or len(auth) <= len("Bearer "):
        return 401, {"status": 401, "code": "UNAUTHORIZED"}
    if auth[len("Bearer "):] in state.get("rejectTokens", []):
        return 401, {"status": 401, "code": "UNAUTHORIZED"}
    return None


def scripted_answer(state):
    """The next of state["answers"] ([status, body] pairs), taken off the list; None when there is none."""
    with _lock:
        answers = state.get("answers") or []
        if answers:
            answer = answers.pop(0)
            state["answers"] = answers
            return tuple(answer)
    return None
