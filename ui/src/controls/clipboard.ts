// Writes text to the system clipboard from a user action. The web view lets a page write only while it
// handles the user's gesture, so text that is still being fetched is handed over as a pending clipboard item
// at once; where that form is missing, the text is written when it arrives.

function legacyCopy(text: string): boolean {
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.appendChild(area);
  area.select();
  try {
    return document.execCommand("copy");
  } catch {
    return false;
  } finally {
    area.remove();
  }
}

async function writeNow(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch (err) {
    if (!legacyCopy(text)) throw err;
  }
}

/** Resolves when the text is on the clipboard; rejects when the clipboard refused it. */
export async function writeClipboard(text: string | Promise<string>): Promise<void> {
  if (typeof text === "string") return writeNow(text);
  if (typeof ClipboardItem !== "undefined" && navigator.clipboard?.write) {
    const blob = text.then((t) => new Blob([t], { type: "text/plain" }));
    try {
      await navigator.clipboard.write([new ClipboardItem({ "text/plain": blob })]);
      return;
    } catch {
      // fall through: write the text once it is known
    }
  }
  return writeNow(await text);
}
