// The page's root component: it holds the state (through the store) and lays out the one screen.

import { useEffect, useRef } from "react";
import { Drawer } from "./components/Drawer";
import { DropOverlay } from "./components/DropOverlay";
import { Footer } from "./components/Footer";
import { GradientBackground } from "./components/GradientBackground";
import { HomeCard } from "./components/HomeCard";
import { TopBar } from "./components/TopBar";
import { CtxProvider, useAppState } from "./components/useAppState";
import type { Ctx } from "./logic/context";
import { startPage } from "./logic/startup";
import { APP_VERSION } from "./logic/constants";

export function App({ ctx }: { ctx: Ctx }) {
  useEffect(() => startPage(ctx), [ctx]);
  return (
    <CtxProvider value={ctx}>
      <Screen />
    </CtxProvider>
  );
}

function Screen() {
  const s = useAppState();
  const menuButton = useRef<HTMLButtonElement>(null);
  return (
    <div className="viewport">
      <GradientBackground />
      {s.dragActive && <DropOverlay />}
      <div className="shell">
        <main className="phone-frame" aria-label="Solvane Tools">
          <TopBar menuButton={menuButton} />
          <div className="home">
            <div className="home-center">
              <div className="home-logo">
                <img className="logo-wordmark" src="/logo-solvane.png" alt={`Solvane Tools v${APP_VERSION}`} draggable={false} />
                <div className="home-kicker">Tools</div>
              </div>
              <HomeCard />
            </div>
          </div>
          <Footer />
        </main>
      </div>
      <Drawer menuButton={menuButton} />
    </div>
  );
}

