#pragma once

// Called by a long command between its steps: the window repaints what was exposed and
// answers the desktop's "is it alive" check, so that the desktop does not offer to kill
// it. Keys, clicks and the close button are not handled here; they wait, in their order,
// until the command has ended.
void KeepWindowAlive();
