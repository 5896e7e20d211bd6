// The options drawer's own actions: keeping the window above others and picking ffmpeg by hand.

import { appendLog, errorText, type Ctx } from "./context";
import { pickFfmpegManually, type MediaTools } from "./mediaTools";

export async function toggleAlwaysOnTop(ctx: Ctx): Promise<void> {
  if (!ctx.native.inside()) return;
  const enabled = !ctx.store.get().alwaysOnTop;
  try {
    await ctx.native.invoke("set_window_always_on_top", { enabled });
    ctx.store.set({ alwaysOnTop: enabled });
  } catch (rejection) {
    appendLog(ctx, `Error al fijar ventana: ${errorText(rejection)}`);
  }
}

export async function configureFfmpeg(ctx: Ctx): Promise<void> {
  let tools: MediaTools | null;
  try {
    tools = await pickFfmpegManually(ctx.native);
  } catch {
    tools = null;
  }
  if (tools) {
    ctx.store.set({ toolWarning: null });
    appendLog(ctx, `FFmpeg: ${tools.ffmpeg}`);
  } else {
    ctx.store.set({ toolWarning: "No se pudo configurar FFmpeg." });
  }
}
