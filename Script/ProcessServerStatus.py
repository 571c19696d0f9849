# Status-server requests that neither the route server nor the optional
# request library answered come here, one call per request. `frame` is the
# packet as it came over the link (bytes): a 6-byte frame head, the 9-byte
# packet header, then the request's body, which begins with its category and
# kind. This script only writes each request to the script log; replace it
# (or put your own in the instance folder's Script/) to answer some of them
# with IPY_SSLogicProcess.IPY_SSLogicProcess().SendPack(head, 9, body, len(body)).
import LogUI

FRAME_HEAD = 6
PACKET_HEAD = 9


def ServerStatusOnCommand(frame):
    body = frame[FRAME_HEAD + PACKET_HEAD:]
    kind = "%d,%d" % (body[0], body[1]) if len(body) >= 2 else "short"
    LogUI.Msg("ProcessServerStatus: request %s of %d bytes: %s" % (kind, len(body), body.hex(" ")))
    return 0
